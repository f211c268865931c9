// Stands in for <objbase.h>: the COM runtime, with IUnknown and class
// objects, and the apartment of the one thread.
#pragma once

#include "windef.h"
#include "winerror.h"

extern "C" const IID IID_IUnknown;
extern "C" const IID IID_IClassFactory;

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

enum CLSCTX : DWORD { CLSCTX_INPROC_SERVER = 0x1 };
enum REGCLS : DWORD { REGCLS_SINGLEUSE = 0, REGCLS_MULTIPLEUSE = 1 };
enum APTTYPE : int { APTTYPE_STA = 0, APTTYPE_MAINSTA = 3 };
enum APTTYPEQUALIFIER : int { APTTYPEQUALIFIER_NONE = 0 };

// C functions, as on Windows: tests can put wrappers of their own around them.
extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved);
extern "C" void WINAPI CoUninitialize();
HRESULT WINAPI CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
    DWORD* lpdwRegister);
HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister);
