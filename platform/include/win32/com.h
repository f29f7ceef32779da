// The COM subset of ole32 and oleaut32 that the system calls: apartments, class lookup by ProgID,
// object creation, IUnknown and IDispatch, VARIANT, BSTR and one-dimensional SAFEARRAYs.
// A class is served by a module of the machine named in the registry under
// HKCR\CLSID\{clsid}\LocalServer32 (or InprocServer32), which exports DllGetClassObject; the
// module stays loaded for the life of the process, as a running server would.
#pragma once

#include "win32/guid.h"
#include "win32/types.h"

typedef LONG DISPID;
typedef LONG SCODE;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;
typedef WCHAR* BSTR;
typedef DWORD CLSCTX_FLAGS;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)

#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_SERVER_EXEC_FAILURE _HRESULT_TYPEDEF_(0x80080005L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)
#define RPC_E_TOO_LATE _HRESULT_TYPEDEF_(0x80010119L)
#define DISP_E_UNKNOWNINTERFACE _HRESULT_TYPEDEF_(0x80020001L)
#define DISP_E_MEMBERNOTFOUND _HRESULT_TYPEDEF_(0x80020003L)
#define DISP_E_PARAMNOTFOUND _HRESULT_TYPEDEF_(0x80020004L)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define DISP_E_UNKNOWNNAME _HRESULT_TYPEDEF_(0x80020006L)
#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008L)
#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#define DISP_E_OVERFLOW _HRESULT_TYPEDEF_(0x8002000AL)
#define DISP_E_BADINDEX _HRESULT_TYPEDEF_(0x8002000BL)
#define DISP_E_BADPARAMCOUNT _HRESULT_TYPEDEF_(0x8002000EL)
#define DISP_E_PARAMNOTOPTIONAL _HRESULT_TYPEDEF_(0x8002000FL)

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;
struct tagSAFEARRAY;
typedef tagSAFEARRAY SAFEARRAY;
typedef SAFEARRAY* LPSAFEARRAY;

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    ULONG* pulVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    struct tagVARIANT* pvarVal;
    PVOID byref;
    CHAR* pcVal;
    UINT* puintVal;
  };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  PVOID pfnDeferredFillIn;
  SCODE scode;
} EXCEPINFO;

typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct ITypeInfo;

// Interfaces list their slots in vtable order. Objects are destroyed only through Release.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                  LCID lcid, DISPID* dispids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                           DISPPARAMS* parameters, VARIANT* result,
                                           EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// What a server module exports.
typedef HRESULT(STDMETHODCALLTYPE* PDLL_GET_CLASS_OBJECT)(REFCLSID clsid, REFIID riid,
                                                          void** object);

// S_OK the first time on a thread, S_FALSE again, RPC_E_CHANGED_MODE for another model.
KOVO_EXPORT_C HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
KOVO_EXPORT_C HRESULT CoInitialize(LPVOID reserved);
KOVO_EXPORT_C void CoUninitialize();
KOVO_EXPORT_C HRESULT CoInitializeSecurity(PVOID securityDescriptor, LONG authServices,
                                           PVOID authList, PVOID reserved1, DWORD authnLevel,
                                           DWORD impLevel, PVOID authInfo, DWORD capabilities,
                                           PVOID reserved3);
// Reads HKCR\<progId>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
KOVO_EXPORT_C HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// CO_E_NOTINITIALIZED on a thread without COM, REGDB_E_CLASSNOTREG for an unknown class,
// CO_E_SERVER_EXEC_FAILURE when its server module cannot be loaded.
KOVO_EXPORT_C HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext,
                                       REFIID riid, LPVOID* object);
// A class served by this process itself, found before the registry.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
KOVO_EXPORT_C HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext,
                                            DWORD flags, LPDWORD cookie);
KOVO_EXPORT_C HRESULT CoRevokeClassObject(DWORD cookie);
// Proxies are not needed here: the call succeeds and changes nothing.
KOVO_EXPORT_C HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                                        OLECHAR* serverPrincipalName, DWORD authnLevel,
                                        DWORD impLevel, PVOID authInfo, DWORD capabilities);
KOVO_EXPORT_C LPVOID CoTaskMemAlloc(SIZE_T size);
KOVO_EXPORT_C void CoTaskMemFree(LPVOID memory);

KOVO_EXPORT_C BSTR SysAllocString(const OLECHAR* text);
KOVO_EXPORT_C BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
KOVO_EXPORT_C void SysFreeString(BSTR text);
KOVO_EXPORT_C UINT SysStringLen(BSTR text);
KOVO_EXPORT_C UINT SysStringByteLen(BSTR text);

KOVO_EXPORT_C void VariantInit(VARIANTARG* variant);
// Frees what the variant owns (a BSTR, an interface, an array); by-reference variants own nothing.
KOVO_EXPORT_C HRESULT VariantClear(VARIANTARG* variant);
KOVO_EXPORT_C HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// Between the numeric types, VT_BOOL and VT_BSTR (decimal text), as automation converts them.
KOVO_EXPORT_C HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source,
                                        USHORT flags, VARTYPE vt);

KOVO_EXPORT_C SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
KOVO_EXPORT_C SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
KOVO_EXPORT_C HRESULT SafeArrayDestroy(SAFEARRAY* array);
KOVO_EXPORT_C HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
KOVO_EXPORT_C HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
KOVO_EXPORT_C UINT SafeArrayGetDim(SAFEARRAY* array);
KOVO_EXPORT_C HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
KOVO_EXPORT_C HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
KOVO_EXPORT_C HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Elements are copied in and out: BSTRs and VARIANTs deeply, interfaces with AddRef.
KOVO_EXPORT_C HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element);
KOVO_EXPORT_C HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element);
