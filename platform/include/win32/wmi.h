// WMI as the system calls it: the locator (CoCreateInstance of CLSID_WbemLocator, served inside
// the layer, so no registry entry is needed), a connection to a namespace, WQL queries and the
// objects they return. The answers come from the "wmi" section of the machine description
// (machines/README.md); values are typed as WMI types them (64-bit integers as decimal text).
// Interfaces list their slots in vtable order up to the last slot that the system calls; the
// slots that nothing calls answer WBEM_E_NOT_SUPPORTED.
#pragma once

#include "win32/com.h"
#include "win32/types.h"

typedef LONG CIMTYPE;

// CIM types as Get reports them in its CIMTYPE.
enum CIMTYPE_ENUMERATION : LONG {
  CIM_ILLEGAL = 0xFFF,
  CIM_EMPTY = 0,
  CIM_SINT8 = 16,
  CIM_UINT8 = 17,
  CIM_SINT16 = 2,
  CIM_UINT16 = 18,
  CIM_SINT32 = 3,
  CIM_UINT32 = 19,
  CIM_SINT64 = 20,
  CIM_UINT64 = 21,
  CIM_REAL32 = 4,
  CIM_REAL64 = 5,
  CIM_BOOLEAN = 11,
  CIM_STRING = 8,
  CIM_DATETIME = 101,
  CIM_REFERENCE = 102,
  CIM_CHAR16 = 103,
  CIM_OBJECT = 13,
  CIM_FLAG_ARRAY = 0x2000,
};

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_FLAG_RETURN_WBEM_COMPLETE 0x0
#define WBEM_FLAG_BIDIRECTIONAL 0x0
#define WBEM_FLAG_ALWAYS 0x0
#define WBEM_FLAG_NONSYSTEM_ONLY 0x40
#define WBEM_FLAG_SYSTEM_ONLY 0x30
#define WBEM_INFINITE (-1)
#define WBEM_NO_WAIT 0

#define WBEM_FLAVOR_ORIGIN_LOCAL 0x0
#define WBEM_FLAVOR_ORIGIN_PROPAGATED 0x20
#define WBEM_FLAVOR_ORIGIN_SYSTEM 0x40

#define WBEM_S_NO_ERROR _HRESULT_TYPEDEF_(0x00000000L)
#define WBEM_S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define WBEM_S_TIMEDOUT _HRESULT_TYPEDEF_(0x00040004L)
#define WBEM_S_NO_MORE_DATA _HRESULT_TYPEDEF_(0x00040005L)
#define WBEM_E_FAILED _HRESULT_TYPEDEF_(0x80041001L)
#define WBEM_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80041002L)
#define WBEM_E_ACCESS_DENIED _HRESULT_TYPEDEF_(0x80041003L)
#define WBEM_E_PROVIDER_FAILURE _HRESULT_TYPEDEF_(0x80041004L)
#define WBEM_E_TYPE_MISMATCH _HRESULT_TYPEDEF_(0x80041005L)
#define WBEM_E_OUT_OF_MEMORY _HRESULT_TYPEDEF_(0x80041006L)
#define WBEM_E_INVALID_PARAMETER _HRESULT_TYPEDEF_(0x80041008L)
#define WBEM_E_NOT_SUPPORTED _HRESULT_TYPEDEF_(0x8004100CL)
#define WBEM_E_INVALID_NAMESPACE _HRESULT_TYPEDEF_(0x8004100EL)
#define WBEM_E_INVALID_CLASS _HRESULT_TYPEDEF_(0x80041010L)
#define WBEM_E_INVALID_OPERATION _HRESULT_TYPEDEF_(0x80041016L)
#define WBEM_E_INVALID_QUERY _HRESULT_TYPEDEF_(0x80041017L)
#define WBEM_E_INVALID_QUERY_TYPE _HRESULT_TYPEDEF_(0x80041018L)
#define WBEM_E_UNEXPECTED _HRESULT_TYPEDEF_(0x8004101DL)
#define WBEM_E_INVALID_METHOD _HRESULT_TYPEDEF_(0x8004102EL)
#define WBEM_E_INVALID_OBJECT_PATH _HRESULT_TYPEDEF_(0x8004103AL)

// The authentication and impersonation levels that WMI clients pass to CoInitializeSecurity and
// CoSetProxyBlanket; the layer accepts any of them.
#ifndef RPC_C_AUTHN_NONE
#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFL
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_ANONYMOUS 1
#define RPC_C_IMP_LEVEL_IDENTIFY 2
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_IMP_LEVEL_DELEGATE 4
#define EOAC_NONE 0
#define COLE_DEFAULT_PRINCIPAL (reinterpret_cast<OLECHAR*>(-1))
#define COLE_DEFAULT_AUTHINFO (reinterpret_cast<void*>(-1))
#endif

inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// Passed as null by every caller; never defined here.
struct IWbemContext;
struct IWbemCallResult;
struct IWbemObjectSink;
struct IWbemQualifierSet;

struct IWbemClassObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** qualifiers) = 0;
  // A property by name, without regard to letter case. `value` and `type` may be null. A property
  // that the class has but the instance leaves unset is VT_NULL; one that the class lacks is
  // WBEM_E_NOT_FOUND.
  virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                        LONG* flavor) = 0;
  // Sets a property of an instance (method parameters); the value is copied. `type` 0 keeps the
  // property's CIM type, or takes it from the variant for a new property.
  virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) = 0;
  // The property names in the object's order, as a SAFEARRAY of VT_BSTR that the caller destroys.
  // The qualifier arguments must be null.
  virtual HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifierName, LONG flags,
                                             VARIANT* qualifierValue, SAFEARRAY** names) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG enumFlags) = 0;
  // WBEM_S_NO_MORE_DATA after the last property; every out argument may be null.
  virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type,
                                         LONG* flavor) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR property,
                                                            IWbemQualifierSet** qualifiers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectText(LONG flags, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG flags, IWbemClassObject** newClass) = 0;
  // A new instance of a class object (GetObject of a class, GetMethod's parameter classes) with
  // every property unset.
  virtual HRESULT STDMETHODCALLTYPE SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareTo(LONG flags, IWbemClassObject* other) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* className) = 0;
  virtual HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) = 0;
  // The classes of a method's input and output parameters (spawn an instance of the input class
  // to fill it); WBEM_E_NOT_FOUND for a method that no provider of the class serves
  // (IWbemServices::ExecMethod).
  virtual HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG flags,
                                              IWbemClassObject** inSignature,
                                              IWbemClassObject** outSignature) = 0;

 protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  // Starts over, unless the query asked for WBEM_FLAG_FORWARD_ONLY (WBEM_E_INVALID_OPERATION).
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // Hands out up to `count` objects, each with one reference for the caller: WBEM_S_NO_ERROR when
  // all `count` came, WBEM_S_FALSE when fewer (0 at the end). The answers are known when the query
  // runs, so the time-out never expires.
  virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                         ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE NextAsync(ULONG count, IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR nameSpace, LONG flags,
                                                  IWbemContext* context,
                                                  IWbemServices** workingNamespace,
                                                  IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG flags, IWbemObjectSink** sink) = 0;
  // A class by name ("KovoBackupWmi", without regard to letter case), or an instance by its
  // relative path ("Class.Key=\"value\"" as __RELPATH gives it).
  virtual HRESULT STDMETHODCALLTYPE GetObject(const BSTR objectPath, LONG flags,
                                              IWbemContext* context, IWbemClassObject** object,
                                              IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR objectPath, LONG flags,
                                                   IWbemContext* context,
                                                   IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* object, LONG flags,
                                             IWbemContext* context, IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* object, LONG flags,
                                                  IWbemContext* context, IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR className, LONG flags,
                                                IWbemContext* context,
                                                IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR className, LONG flags,
                                                     IWbemContext* context,
                                                     IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR superclass, LONG flags,
                                                    IWbemContext* context,
                                                    IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR superclass, LONG flags,
                                                         IWbemContext* context,
                                                         IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* instance, LONG flags,
                                                IWbemContext* context,
                                                IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags,
                                                     IWbemContext* context,
                                                     IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR objectPath, LONG flags,
                                                   IWbemContext* context,
                                                   IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR objectPath, LONG flags,
                                                        IWbemContext* context,
                                                        IWbemObjectSink* sink) = 0;
  // The instances of one class: the same as "SELECT * FROM <className>".
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG flags,
                                                       IWbemContext* context,
                                                       IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR className, LONG flags,
                                                            IWbemContext* context,
                                                            IWbemObjectSink* sink) = 0;
  // Language "WQL" only (WBEM_E_INVALID_QUERY_TYPE otherwise). WBEM_E_INVALID_QUERY for text
  // outside the subset (SELECT of properties or *, FROM one class, an optional WHERE of
  // comparisons joined with AND, OR, NOT and parentheses); WBEM_E_INVALID_CLASS for a class that
  // neither WMI's schema nor the description knows. A known class without instances gives an
  // enumerator that ends at once.
  virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR queryLanguage, const BSTR query,
                                              LONG flags, IWbemContext* context,
                                              IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR queryLanguage, const BSTR query,
                                                   LONG flags, IWbemContext* context,
                                                   IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR queryLanguage,
                                                          const BSTR query, LONG flags,
                                                          IWbemContext* context,
                                                          IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR queryLanguage,
                                                               const BSTR query, LONG flags,
                                                               IWbemContext* context,
                                                               IWbemObjectSink* sink) = 0;
  // Methods belong to the providers that the machine description describes (the firmware's
  // class under "$firmware", machines/README.md): an object path that names no instance is
  // WBEM_E_INVALID_OBJECT_PATH, a method that no provider serves WBEM_E_INVALID_METHOD, a
  // failing provider WBEM_E_FAILED. `outParameters` gets the output parameters.
  virtual HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR objectPath, const BSTR methodName,
                                               LONG flags, IWbemContext* context,
                                               IWbemClassObject* inParameters,
                                               IWbemClassObject** outParameters,
                                               IWbemCallResult** callResult) = 0;

 protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  // "ROOT\CIMV2", "ROOT\WMI", "ROOT\microsoft\windows\storage" and any namespace that the
  // description lists, without regard to letter case and with an optional "\\.\" server prefix;
  // WBEM_E_INVALID_NAMESPACE otherwise. User, password, locale and authority are not checked.
  virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user,
                                                  const BSTR password, const BSTR locale,
                                                  LONG securityFlags, const BSTR authority,
                                                  IWbemContext* context,
                                                  IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};
