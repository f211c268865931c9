// Stands in for <dshow.h>: the DirectShow system device enumerator's
// interfaces. Every method keeps its Windows slot, including those the
// program never calls, so that an object's vtable has the layout a caller
// compiled against Windows expects.
#pragma once

#include "objbase.h"
#include "oleauto.h"

// Declares the COM interfaces that lead from a device category to a device's name. ICreateDevEnum
// makes an IEnumMoniker for a category, that hands out one IMoniker per device, and binding the
// moniker to storage gives the IPropertyBag that holds the name. Slots follow declaration order,
// base interfaces first, so adding, removing or reordering a virtual method shifts those after it.
struct IBindCtx;
struct IStream;
struct IEnumMoniker;
struct IErrorLog;
struct FILETIME;
typedef uint64_t ULARGE_INTEGER;

// These are declarations only; the identifiers need one definition elsewhere in the program.
extern "C" const CLSID CLSID_SystemDeviceEnum;
extern "C" const CLSID CLSID_VideoInputDeviceCategory;
extern "C" const CLSID CLSID_AudioInputDeviceCategory;
extern "C" const IID IID_ICreateDevEnum;
extern "C" const IID IID_IPropertyBag;

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

// The four methods here follow IUnknown's three and GetClassID, so they take slots 4 to 7, counted
// from 0, and IMoniker's own methods start at slot 8.
struct IPersistStream : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IMoniker : IPersistStream {
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
        void** ppvResult)
        = 0;
    // The listing passes null for the bind context and the left moniker and asks for
    // IID_IPropertyBag. The object returned carries a reference that the caller must release.
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
        IMoniker** ppmkReduced)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
        ULONG* pchEaten, IMoniker** ppmkOut)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;
};

struct IEnumMoniker : IUnknown {
    // S_OK means that all `celt` monikers were delivered; S_FALSE means fewer, which ends the
    // listing's loop. COM allows a null `pceltFetched` only when `celt` is 1. The caller releases
    // each moniker it receives.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;
};

struct IPropertyBag : IUnknown {
    // `pVar` must be initialised before the call, as its type can tell the bag which type is
    // wanted. Success does not promise a string, so callers check `vt`, and they clear the variant
    // afterwards.
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

struct ICreateDevEnum : IUnknown {
    // Success alone does not mean there is an enumerator: for an empty category Windows returns
    // S_FALSE and a null pointer.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
        DWORD dwFlags)
        = 0;
};
