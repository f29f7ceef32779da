/*
 * Serves late-bound calls from a table of named handlers that AddMember fills. GetIDsOfNames turns
 * a name into a one-based position in that table, and Invoke uses this number to find the handler
 * and pass it the arguments in calling order. Free functions help handlers read arguments, write
 * through references and set results, with conversions left to VariantChangeType. Because
 * positions serve as ids, the order of members must not change once a caller has looked one up.
 * The last part wraps a creation function as a class factory.
 */
#include "plat/dispatch_object.h"
#include "plat/com_object.h"

#include "plat/text.h"

namespace plat {

DispatchObject::DispatchObject() = default;
DispatchObject::~DispatchObject() = default;

HRESULT DispatchObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  // Both interfaces yield the same pointer, as COM identity requires for IUnknown.
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() {
  return ++references_;
}

ULONG DispatchObject::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = --references_;
  if (left == 0)
    delete this;
  return left;
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr)
    *info = nullptr;
  return E_NOTIMPL;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
  if (names == nullptr || dispids == nullptr || count == 0)
    return E_INVALIDARG;
  HRESULT hr = S_OK;
  // Every slot starts as unknown, so names that are not resolved have a defined id.
  for (UINT i = 0; i < count; ++i)
    dispids[i] = DISPID_UNKNOWN;
  for (size_t m = 0; m < members_.size(); ++m) {
    if (names[0] != nullptr && EqualsNoCase(members_[m].name, names[0])) {
      // The third member, at index 2, gets id 3. The search stops at the first match, so of two
      // equal names the one added earlier wins.
      dispids[0] = static_cast<DISPID>(m + 1);
      break;
    }
  }
  if (dispids[0] == DISPID_UNKNOWN)
    hr = DISP_E_UNKNOWNNAME;
  if (count > 1)
    hr = DISP_E_UNKNOWNNAME;  // named arguments are not served
  return hr;
}

HRESULT DispatchObject::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                               VARIANT* result, EXCEPINFO*, UINT*) {
  // Ids below 1 are refused before the cast, which would turn a negative id into a huge index.
  if (dispid < 1 || static_cast<size_t>(dispid) > members_.size())
    return DISP_E_MEMBERNOTFOUND;
  Member& member = members_[static_cast<size_t>(dispid - 1)];
  // Callers may combine flags, such as method and property get; one shared bit is enough.
  if ((member.kinds & flags) == 0)
    return DISP_E_MEMBERNOTFOUND;
  DispatchArguments arguments;
  if (parameters != nullptr) {
    if (parameters->cArgs > 0 && parameters->rgvarg == nullptr)
      return E_INVALIDARG;
    UINT named = parameters->cNamedArgs;
    if (named > parameters->cArgs)
      return E_INVALIDARG;
    // Automation stores arguments last to first, with named ones in front. For three arguments of
    // which one is named, the handler sees rgvarg[2], rgvarg[1], then rgvarg[0], so the value of a
    // property put comes last. The pointers refer to the caller's array and are good only during
    // the call.
    for (UINT i = parameters->cArgs; i > named; --i)
      arguments.push_back(&parameters->rgvarg[i - 1]);
    for (UINT i = 0; i < named; ++i)
      arguments.push_back(&parameters->rgvarg[i]);
  }
  if (result != nullptr)
    VariantInit(result);
  // A C++ exception must not cross the COM boundary, so it becomes an error code.
  try {
    return member.handler(arguments, result);
  } catch (...) {
    return DISP_E_EXCEPTION;
  }
}

void DispatchObject::AddMember(const std::wstring& name, WORD kinds, DispatchHandler handler) {
  // The position taken here becomes the member's id.
  members_.push_back({name, kinds, std::move(handler)});
}

VARIANT* ReferencedVariant(VARIANT* argument) {
  // Follows nested variant references to the innermost variant. The result is null if a link is
  // null.
  while (argument != nullptr && argument->vt == (VT_BYREF | VT_VARIANT))
    argument = argument->pvarVal;
  return argument;
}

namespace {

bool ReadInteger(const DispatchArguments& arguments, size_t index, int64_t* value) {
  if (index >= arguments.size())
    return false;
  VARIANT* argument = ReferencedVariant(arguments[index]);
  if (argument == nullptr)
    return false;
  // VT_I8 holds the full range of both 32-bit types, so the callers can check limits themselves.
  // It owns nothing and needs no clearing.
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, argument, 0, VT_I8)))
    return false;
  *value = converted.llVal;
  return true;
}

}  // namespace

bool ReadUInt32(const DispatchArguments& arguments, size_t index, uint32_t* value) {
  int64_t number;
  // Negative values down to INT32_MIN are accepted and keep their bits, so -1 reads as 4294967295.
  if (!ReadInteger(arguments, index, &number) || number < INT32_MIN || number > UINT32_MAX)
    return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool ReadInt32(const DispatchArguments& arguments, size_t index, int32_t* value) {
  int64_t number;
  // The upper limit is the unsigned one, so 4294967295 reads as -1.
  if (!ReadInteger(arguments, index, &number) || number < INT32_MIN || number > UINT32_MAX)
    return false;
  *value = static_cast<int32_t>(number);
  return true;
}

bool ReadText(const DispatchArguments& arguments, size_t index, std::wstring* value) {
  if (index >= arguments.size())
    return false;
  VARIANT* argument = ReferencedVariant(arguments[index]);
  if (argument == nullptr)
    return false;
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, argument, 0, VT_BSTR)))
    return false;
  value->assign(converted.bstrVal, SysStringLen(converted.bstrVal));
  // The converted string is a separate allocation and must be freed once its text has been copied.
  VariantClear(&converted);
  return true;
}

// Writes through a by-reference argument and returns false for any other. No conversion is made:
// signed targets receive the same 32 bits, and a referenced variant becomes VT_UI4.
bool WriteUInt32(const DispatchArguments& arguments, size_t index, uint32_t value) {
  if (index >= arguments.size() || arguments[index] == nullptr)
    return false;
  VARIANT* argument = arguments[index];
  if (argument->vt == (VT_BYREF | VT_UI4) || argument->vt == (VT_BYREF | VT_I4) ||
      argument->vt == (VT_BYREF | VT_UINT) || argument->vt == (VT_BYREF | VT_INT)) {
    if (argument->pulVal == nullptr)
      return false;
    *argument->pulVal = value;
    return true;
  }
  if (argument->vt == (VT_BYREF | VT_VARIANT) && argument->pvarVal != nullptr) {
    // Releases what the caller's variant held before it is overwritten.
    VariantClear(argument->pvarVal);
    argument->pvarVal->vt = VT_UI4;
    argument->pvarVal->ulVal = value;
    return true;
  }
  return false;
}

void SetResultUInt32(VARIANT* result, uint32_t value) {
  if (result == nullptr)
    return;
  // The result must be initialized already, as clearing acts on whatever type it holds.
  VariantClear(result);
  result->vt = VT_UI4;
  result->ulVal = value;
}

void SetResultInt32(VARIANT* result, int32_t value) {
  if (result == nullptr)
    return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

void SetResultText(VARIANT* result, const std::wstring& value) {
  if (result == nullptr)
    return;
  VariantClear(result);
  result->vt = VT_BSTR;
  // The explicit length keeps embedded nulls.
  result->bstrVal = SysAllocStringLen(value.c_str(), static_cast<UINT>(value.size()));
}

// Takes over the caller's reference to object: it is stored without AddRef, or released when no
// result is wanted.
void SetResultDispatch(VARIANT* result, IDispatch* object) {
  if (result == nullptr) {
    if (object)
      object->Release();
    return;
  }
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
}

namespace {

// Class factory that creates objects by calling a stored function.
class FunctionClassFactory final : public plat::ComObject<IClassFactory, IID_IClassFactory> {
 public:
  explicit FunctionClassFactory(std::function<IUnknown*()> create) : create_(std::move(create)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    IUnknown* created = nullptr;
    try {
      created = create_();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (created == nullptr)
      return E_FAIL;
    // The created object arrives with one reference and a successful query adds another for the
    // caller. Releasing the first leaves the caller as owner, or lets the object go if the
    // interface is not supported.
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  // Locks are accepted but not counted.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  // Private, so outside code can neither put a factory on the stack nor delete it directly.
  ~FunctionClassFactory() = default;
  std::function<IUnknown*()> create_;
};

}  // namespace

IClassFactory* MakeClassFactory(std::function<IUnknown*()> create) {
  return new FunctionClassFactory(std::move(create));
}

}  // namespace plat
