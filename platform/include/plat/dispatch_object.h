// Building blocks for the automation servers of the stand-ins: an IDispatch whose members are a
// table of named handlers, readers and writers for the arguments as they arrive, and a class
// factory. The system itself never uses these; it calls the servers through IDispatch.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "win32/com.h"

namespace plat {

// The arguments of one call in the order the caller wrote them (DISPPARAMS holds them last
// first); for a property put the new value comes last.
using DispatchArguments = std::vector<VARIANT*>;
using DispatchHandler = std::function<HRESULT(DispatchArguments& arguments, VARIANT* result)>;

class KOVO_EXPORT DispatchObject : public IDispatch {
 public:
  DispatchObject();
  virtual ~DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  // Names compare without regard to letter case; DISP_E_UNKNOWNNAME for others.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override;
  // DISP_E_MEMBERNOTFOUND for an unknown id or a kind of call the member does not take.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

 protected:
  // `kinds` is a mask of DISPATCH_METHOD, DISPATCH_PROPERTYGET and DISPATCH_PROPERTYPUT.
  void AddMember(const std::wstring& name, WORD kinds, DispatchHandler handler);

 private:
  struct Member {
    std::wstring name;
    WORD kinds;
    DispatchHandler handler;
  };
  std::vector<Member> members_;
  std::atomic<ULONG> references_{1};
};

// Argument readers see through VT_BYREF and VT_VARIANT references and accept every integer type
// that holds the value; false when the argument is missing or of another kind.
KOVO_EXPORT bool ReadUInt32(const DispatchArguments& arguments, size_t index, uint32_t* value);
KOVO_EXPORT bool ReadInt32(const DispatchArguments& arguments, size_t index, int32_t* value);
KOVO_EXPORT bool ReadText(const DispatchArguments& arguments, size_t index, std::wstring* value);
// The argument without its references: a VT_BYREF | VT_VARIANT gives the variant it points to.
KOVO_EXPORT VARIANT* ReferencedVariant(VARIANT* argument);
// Writes through a by-reference integer argument (VT_BYREF with VT_UI4, VT_I4 or VT_VARIANT).
KOVO_EXPORT bool WriteUInt32(const DispatchArguments& arguments, size_t index, uint32_t value);

// Results; each clears what `result` held first, and does nothing when it is null.
KOVO_EXPORT void SetResultUInt32(VARIANT* result, uint32_t value);
KOVO_EXPORT void SetResultInt32(VARIANT* result, int32_t value);
KOVO_EXPORT void SetResultText(VARIANT* result, const std::wstring& value);
KOVO_EXPORT void SetResultDispatch(VARIANT* result, IDispatch* object);  // takes the reference

// A class factory whose CreateInstance calls `create` (which returns an object holding one
// reference) and asks it for the requested interface.
KOVO_EXPORT IClassFactory* MakeClassFactory(std::function<IUnknown*()> create);

}  // namespace plat
