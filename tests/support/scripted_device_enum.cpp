/*
 * Plays scripted devices back through a chain of COM objects. The class factory makes a device
 * enumerator, which makes an enumerator for a category; that one hands out monikers, and a moniker
 * binds to a property bag that answers reads from the script. The whole chain refers to one
 * ScriptState, owned by ScriptedDeviceEnum, so the objects must be released before their owner is
 * destroyed. Wrong calls are counted in the shared ledger instead of stopping the run, so a test
 * checks the ledger once the listing is done.
 */
#include "scripted_device_enum.h"

#include "seams.h"
#include "portable.h"

#include <utility>

ScriptedValue Missing()
{
    return ScriptedValue();
}

ScriptedValue Text(std::u16string text)
{
    ScriptedValue value;
    value.kind = ScriptedValue::Kind::Text;
    value.text = std::move(text);
    return value;
}

ScriptedValue NullText()
{
    ScriptedValue value;
    value.kind = ScriptedValue::Kind::NullText;
    return value;
}

ScriptedValue Number(int32_t number)
{
    ScriptedValue value;
    value.kind = ScriptedValue::Kind::Number;
    value.number = number;
    return value;
}

ScriptedValue Unconvertible(std::u16string text)
{
    ScriptedValue value = Text(std::move(text));
    value.conversionFails = true;
    return value;
}

ScriptedDevice Named(std::u16string friendlyName)
{
    ScriptedDevice device;
    device.friendlyName = Text(std::move(friendlyName));
    return device;
}

ScriptedDevice Described(ScriptedValue description, ScriptedValue friendlyName)
{
    ScriptedDevice device;
    device.description = std::move(description);
    device.friendlyName = std::move(friendlyName);
    return device;
}

ScriptedDevice Unbindable(std::u16string friendlyName)
{
    ScriptedDevice device = Named(std::move(friendlyName));
    device.bindFails = true;
    return device;
}

DeviceScript Devices(std::vector<ScriptedDevice> video, std::vector<ScriptedDevice> audio)
{
    DeviceScript script;
    script.video.devices = std::move(video);
    script.audio.devices = std::move(audio);
    return script;
}

// Enumerators, monikers and property bags keep references into the script's categories and device
// vectors, so those vectors must not change while such an object is alive.
struct ScriptState {
    DeviceScript script;
    ObjectLedger ledger;
};

namespace {

// This is 0x80070002, a failure code, so a caller that tests with FAILED sees a property that is
// not there as an error.
const HRESULT kPropertyNotFound = HRESULT_FROM_WIN32(2);

// Reference counting, written once for every scripted object. The objects the
// listing obtains also keep the ledger; the class object is the system's, not
// the listing's, and stays out of it.
template <typename Interface>
class ScriptedObject : public Interface {
public:
    // A null ownIid makes QueryInterface answer for IUnknown alone. The first reference is counted
    // as a creation, not as an AddRef: an object created once and given one AddRef needs two
    // releases to balance.
    ScriptedObject(ScriptState& state, const IID* ownIid, bool inLedger = true)
        : state_(state),
          ownIid_(ownIid),
          inLedger_(inLedger)
    {
        if (inLedger_) {
            ++state_.ledger.created;
            ++state_.ledger.live;
        }
    }
    // Virtual because Release deletes the object through this base class. The live count falls
    // only here, so it shows objects really destroyed, whatever the reference counts say.
    virtual ~ScriptedObject()
    {
        if (inLedger_) {
            --state_.ledger.live;
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        TouchInLedger();
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && (ownIid_ == nullptr || riid != *ownIid_)) {
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<Interface*>(this);
        // The new pointer carries its own reference, which the caller must release. It goes
        // through AddRef, so the ledger expects that release too.
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override
    {
        TouchInLedger();
        if (inLedger_) {
            ++state_.ledger.addRefs;
        }
        return ++references_;
    }

    ULONG STDMETHODCALLTYPE Release() override
    {
        TouchInLedger();
        if (inLedger_) {
            ++state_.ledger.releases;
        }
        // Kept in a local because the member is gone after delete this, and the count must still
        // be returned.
        const ULONG remaining = --references_;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

protected:
    // Every call must come from inside the apartment that the listing entered.
    void Touch()
    {
        // The apartment query fails on a thread that has not entered COM. The call is then counted
        // but still carried out, so the listing runs on and the test sees the total at the end.
        APTTYPE type {};
        APTTYPEQUALIFIER qualifier {};
        if (FAILED(ApartmentType(&type, &qualifier))) {
            ++state_.ledger.callsOutsideApartment;
        }
    }

    void Misuse() { ++state_.ledger.misuses; }

    // A method that the listing has no reason to call: the call fails the test.
    HRESULT Unexpected()
    {
        Touch();
        Misuse();
        return E_NOTIMPL;
    }

    ScriptState& state_;

private:
    // The class object is also referenced by COM and by the enumerator's
    // owner, outside the listing's apartment.
    void TouchInLedger()
    {
        if (inLedger_) {
            Touch();
        }
    }

    const IID* ownIid_;
    const bool inLedger_;
    // Starts at 1 for whoever creates the object. The methods below therefore pass a new object
    // straight to the caller, and an extra AddRef there would leak it.
    ULONG references_ = 1;
};

class PropertyBag final : public ScriptedObject<IPropertyBag> {
public:
    PropertyBag(ScriptState& state, const ScriptedDevice& device)
        : ScriptedObject(state, &IID_IPropertyBag),
          device_(device)
    {
    }

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override
    {
        Touch();
        // Counted before the arguments are checked, so rejected reads and reads of missing
        // properties are included.
        ++state_.ledger.propertyReads;
        if (pszPropName == nullptr || pVar == nullptr) {
            Misuse();
            return E_POINTER;
        }
        // The caller hands in a VARIANT that holds nothing yet.
        if (pVar->vt != VT_EMPTY || pErrorLog != nullptr) {
            // Unlike the null pointers above, these arguments do not prevent an answer, so the
            // read goes on after the misuse is recorded.
            Misuse();
        }
        const std::u16string property = FromOle(pszPropName);
        // The names must match exactly, including case. Any other name gets the same answer as a
        // property scripted as Missing, and is not a misuse.
        const ScriptedValue* value = property == u"Description" ? &device_.description
            : property == u"FriendlyName"                       ? &device_.friendlyName
                                                                : nullptr;
        if (value == nullptr || value->kind == ScriptedValue::Kind::Missing) {
            return kPropertyNotFound;
        }
        switch (value->kind) {
        case ScriptedValue::Kind::Number:
            pVar->vt = VT_I4;
            pVar->lVal = value->number;
            break;
        // The read succeeds with a string type but a null pointer. By COM convention a null BSTR
        // is an empty string, so a caller has to cope with it without reading through the pointer.
        case ScriptedValue::Kind::NullText:
            pVar->vt = VT_BSTR;
            pVar->bstrVal = nullptr;
            break;
        default:
            pVar->vt = VT_BSTR;
            // The length is passed explicitly, so a NUL inside the scripted text does not cut it
            // short. The string belongs to the caller, who frees it by clearing the VARIANT.
            pVar->bstrVal = SysAllocStringLen(Ole(value->text.data()), static_cast<UINT>(value->text.size()));
            if (value->conversionFails) {
                // Armed for whichever conversion comes next: if the caller never converts this
                // text, the failure stays pending and hits a later one.
                InjectConversionFailure(ERROR_NO_UNICODE_TRANSLATION, 0);
            }
            break;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return Unexpected(); }

private:
    const ScriptedDevice& device_;
};

class Moniker final : public ScriptedObject<IMoniker> {
public:
    // The null identifier means that a moniker cannot be queried even for IMoniker; callers use
    // the pointer that Next gave them.
    Moniker(ScriptState& state, const ScriptedDevice& device) : ScriptedObject(state, nullptr), device_(device) {}

    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override
    {
        Touch();
        if (ppvObj == nullptr) {
            Misuse();
            return E_POINTER;
        }
        *ppvObj = nullptr;
        if (pbc != nullptr || pmkToLeft != nullptr || riid != IID_IPropertyBag) {
            Misuse();
            return E_NOINTERFACE;
        }
        // Tested after the arguments, so a wrong call is recorded as a misuse even on a device
        // scripted not to bind.
        if (device_.bindFails) {
            return E_FAIL;
        }
        *ppvObj = static_cast<IPropertyBag*>(new PropertyBag(state_, device_));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override
    {
        return Unexpected();
    }
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD*) override { return Unexpected(); }

private:
    const ScriptedDevice& device_;
};

class ClassEnumerator final : public ScriptedObject<IEnumMoniker> {
public:
    ClassEnumerator(ScriptState& state, const ScriptedCategory& category)
        : ScriptedObject(state, nullptr),
          category_(category)
    {
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override
    {
        Touch();
        // One moniker at a time is the only form accepted. COM lets the fetched count be null just
        // when a single element is asked for.
        if (celt != 1 || rgelt == nullptr || pceltFetched != nullptr) {
            Misuse();
            return E_INVALIDARG;
        }
        *rgelt = nullptr;
        // Checked before the end of the list, so an error can replace the normal end. With two
        // devices and nextFailsAfter at 2, two calls succeed and the third returns E_FAIL, not
        // S_FALSE. At 1, the second device is never reached. The default of -1 turns this off.
        if (category_.nextFailsAfter >= 0 && position_ >= static_cast<size_t>(category_.nextFailsAfter)) {
            return E_FAIL;
        }
        if (position_ >= category_.devices.size()) {
            // The position stays where it is, so further calls give the same answer.
            return S_FALSE;
        }
        *rgelt = new Moniker(state_, category_.devices[position_++]);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Reset() override { return Unexpected(); }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker**) override { return Unexpected(); }

private:
    const ScriptedCategory& category_;
    size_t position_ = 0;
};

class DeviceEnumerator final : public ScriptedObject<ICreateDevEnum> {
public:
    explicit DeviceEnumerator(ScriptState& state) : ScriptedObject(state, &IID_ICreateDevEnum) {}

    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
        DWORD dwFlags) override
    {
        Touch();
        if (ppEnumMoniker == nullptr) {
            Misuse();
            return E_POINTER;
        }
        *ppEnumMoniker = nullptr;
        if (dwFlags != 0) {
            // Recorded only: the enumerator is still created, so the rest of the run can be
            // observed.
            Misuse();
        }
        const ScriptedCategory* category = clsidDeviceClass == CLSID_VideoInputDeviceCategory ? &state_.script.video
            : clsidDeviceClass == CLSID_AudioInputDeviceCategory                              ? &state_.script.audio
                                                                                              : nullptr;
        if (category == nullptr) {
            Misuse();
            // S_FALSE passes a SUCCEEDED test, so the caller must look at the exact code or at the
            // pointer, which is null here.
            return S_FALSE;
        }
        // Runs before hasEnumerator is looked at, so the callback is called even for a category
        // that hands out no enumerator.
        if (category->onEnumerate) {
            category->onEnumerate();
        }
        // Like the system's, an enumerator with no devices is not handed out.
        if (!category->hasEnumerator) {
            return S_FALSE;
        }
        *ppEnumMoniker = new ClassEnumerator(state_, *category);
        return S_OK;
    }
};

class ClassFactory final : public ScriptedObject<IClassFactory> {
public:
    // Passing false keeps the factory's own lifetime out of the ledger. Its CreateInstance still
    // calls Touch, so creating the enumerator outside an apartment is counted.
    explicit ClassFactory(ScriptState& state) : ScriptedObject(state, &IID_IClassFactory, false) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        Touch();
        if (ppvObject == nullptr) {
            Misuse();
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr) {
            Misuse();
            return CLASS_E_NOAGGREGATION;
        }
        if (riid != IID_ICreateDevEnum) {
            Misuse();
            return E_NOINTERFACE;
        }
        // A scripted failure comes after the argument checks and makes no object, so created stays
        // at 0 in the ledger.
        if (state_.script.creationFails) {
            return E_OUTOFMEMORY;
        }
        *ppvObject = static_cast<ICreateDevEnum*>(new DeviceEnumerator(state_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return Unexpected(); }
};

} // namespace

// The class object is registered in the apartment the listing enters, as a
// driver's would be in the system's, and goes when the apartment does.
ScriptedDeviceEnum::ScriptedDeviceEnum(DeviceScript script)
    : state_(new ScriptState {std::move(script), ObjectLedger()}),
      factory_(new ClassFactory(*state_))
{
    // Both hooks capture this, so the object must stay at one address for as long as they are set.
    SetApartmentHooks(
        [this] {
            // Registration fills in cookie_, which is needed to revoke it. Multiple use lets one
            // registration serve repeated creations.
            CoRegisterClassObject(CLSID_SystemDeviceEnum, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        },
        [this] {
            CoRevokeClassObject(cookie_);
            // Zero marks that nothing is registered, so the destructor does not revoke the same
            // cookie again.
            cookie_ = 0;
        });
}

ScriptedDeviceEnum::~ScriptedDeviceEnum()
{
    // The hooks go first, because an apartment entered or left later would otherwise call into a
    // destroyed object.
    SetApartmentHooks(nullptr, nullptr);
    // Still set when the test destroys this object before the apartment is left.
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
    }
    // Gives up the reference the factory was created with. state_ is destroyed only after this
    // body, so it outlives the factory that refers to it.
    factory_->Release();
}

const ObjectLedger& ScriptedDeviceEnum::Ledger() const
{
    // A live view, not a snapshot: the counts keep changing as objects are used, and the reference
    // is valid only while this object exists.
    return state_->ledger;
}
