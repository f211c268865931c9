// The COM runtime of a single-threaded process: an apartment entered and left
// by counted CoInitialize/CoUninitialize calls, and the apartment's class
// table, which CoRegisterClassObject fills and CoCreateInstance looks classes
// up in. As on Windows, a class object is registered inside the apartment and
// is revoked when the apartment is left.
#include <objbase.h>

#include <vector>

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct ClassRegistration {
    CLSID clsid;
    IUnknown* classObject;
    DWORD cookie;
};

// Counts the CoInitialize calls not yet balanced by CoUninitialize. At zero there is no apartment,
// and creating or registering a class fails with CO_E_NOTINITIALIZED.
ULONG apartmentEntries = 0;
// Never reset, so a cookie from an apartment already left does not match a registration made in
// the next one. The first cookie handed out is 1.
DWORD lastCookie = 0;

// The table is built on the first call, so a static initialiser in another file can already use
// it.
std::vector<ClassRegistration>& ClassTable()
{
    static std::vector<ClassRegistration> table;
    return table;
}

} // namespace

HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    // The old count decides: the first call takes it from 0 to 1 and gets S_OK, a nested one gets
    // S_FALSE. Both are successes, and both need their own CoUninitialize.
    return apartmentEntries++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize()
{
    // A surplus call does nothing; decrementing would wrap the unsigned count and leave the
    // apartment looking entered.
    if (apartmentEntries == 0) {
        return;
    }
    --apartmentEntries;
    if (apartmentEntries == 0) {
        std::vector<ClassRegistration> left;
        // The entries move to a local vector before any is released, so a Release that calls back
        // into this runtime cannot change the vector being walked.
        left.swap(ClassTable());
        for (const ClassRegistration& registration : left) {
            registration.classObject->Release();
        }
    }
}

HRESULT WINAPI CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier)
{
    if (pAptType == nullptr || pAptQualifier == nullptr) {
        return E_INVALIDARG;
    }
    *pAptQualifier = APTTYPEQUALIFIER_NONE;
    if (apartmentEntries == 0) {
        *pAptType = APTTYPE_STA;
        return CO_E_NOTINITIALIZED;
    }
    *pAptType = APTTYPE_MAINSTA;
    return S_OK;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (apartmentEntries == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    for (const ClassRegistration& registration : ClassTable()) {
        if (registration.clsid != rclsid) {
            continue;
        }
        // The first match decides the result, even when it fails. A second registration of the
        // same class is reached only once the earlier one is revoked.
        IClassFactory* factory = nullptr;
        HRESULT hr = registration.classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
        factory->Release();
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, DWORD* lpdwRegister)
{
    if (pUnk == nullptr || lpdwRegister == nullptr) {
        return E_INVALIDARG;
    }
    if (apartmentEntries == 0) {
        return CO_E_NOTINITIALIZED;
    }
    // The table holds this reference until CoRevokeClassObject or the last CoUninitialize gives it
    // back.
    pUnk->AddRef();
    *lpdwRegister = ++lastCookie;
    ClassTable().push_back({rclsid, pUnk, *lpdwRegister});
    return S_OK;
}

HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister)
{
    std::vector<ClassRegistration>& table = ClassTable();
    for (auto registration = table.begin(); registration != table.end(); ++registration) {
        if (registration->cookie == dwRegister) {
            // The pointer is copied out because erase invalidates the iterator, and the entry is
            // gone from the table before Release can run foreign code.
            IUnknown* classObject = registration->classObject;
            table.erase(registration);
            classObject->Release();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}
