// A system device enumerator whose devices and faults a test scripts. While it
// exists, it is registered in the COM class table under CLSID_SystemDeviceEnum
// whenever the apartment is entered, as a real class would be, and keeps a
// ledger of the objects it hands out.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ScriptedValue {
    enum class Kind { Missing, Text, NullText, Number };
    Kind kind = Kind::Missing;
    std::u16string text;
    int32_t number = 0;
    // The conversion of this text to the ANSI code page fails: the property
    // bag's Read arms the conversion seam (InjectConversionFailure) as it
    // hands the text out, so the next conversion, the listing's, fails.
    bool conversionFails = false;
};

ScriptedValue Missing();
ScriptedValue Text(std::u16string text);
ScriptedValue NullText();
ScriptedValue Number(int32_t number);
ScriptedValue Unconvertible(std::u16string text);

struct ScriptedDevice {
    ScriptedValue description;
    ScriptedValue friendlyName;
    bool bindFails = false;
};

// A device listed by its friendly name alone, as most drivers register them.
ScriptedDevice Named(std::u16string friendlyName);
ScriptedDevice Described(ScriptedValue description, ScriptedValue friendlyName);
ScriptedDevice Unbindable(std::u16string friendlyName);

struct ScriptedCategory {
    std::vector<ScriptedDevice> devices;
    bool hasEnumerator = true;
    // Next fails with an error once this many devices have been handed out.
    int nextFailsAfter = -1;
    // Called when the listing asks for this category's devices.
    std::function<void()> onEnumerate;
};

struct DeviceScript {
    bool creationFails = false;
    ScriptedCategory video;
    ScriptedCategory audio;
};

DeviceScript Devices(std::vector<ScriptedDevice> video, std::vector<ScriptedDevice> audio);

struct ObjectLedger {
    int created = 0;
    int live = 0;
    int addRefs = 0;
    int releases = 0;
    int callsOutsideApartment = 0;
    // Calls the listing must not make at all, or with arguments other than
    // the ones it is meant to pass.
    int misuses = 0;
    int propertyReads = 0;
};

struct ScriptState;

class ScriptedDeviceEnum {
public:
    explicit ScriptedDeviceEnum(DeviceScript script);
    ~ScriptedDeviceEnum();
    ScriptedDeviceEnum(const ScriptedDeviceEnum&) = delete;
    ScriptedDeviceEnum& operator=(const ScriptedDeviceEnum&) = delete;

    const ObjectLedger& Ledger() const;

private:
    std::unique_ptr<ScriptState> state_;
    IClassFactory* factory_;
    DWORD cookie_ = 0;
};
