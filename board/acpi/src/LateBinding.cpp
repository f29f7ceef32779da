/*
 * Helpers for calling COM objects by name through IDispatch. The Make functions wrap values and
 * pointers as arguments, the Invoke functions look up the name and make the call, and the Read and
 * Take functions unpack the result. The wrapped pointers are borrowed, so what they point to must
 * outlive the call.
 */
#include "board/LateBinding.h"

#include <cstdarg>
#include <cstring>
#include <vector>

VARIANT MakeUInt32Variant(uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

// The callee writes through this pointer, which is how a method hands back a number besides its
// result.
VARIANT MakeUInt32RefVariant(uint32_t* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_UI4;
  v.pulVal = value;
  return v;
}

// The variant shares the array and does not copy it. VariantClear on it would destroy the array,
// so only the array's owner may release it.
VARIANT MakeByteArrayVariant(SAFEARRAY* array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I1;
  v.parray = array;
  return v;
}

VARIANT MakeVariantRefVariant(VARIANT* variant) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = variant;
  return v;
}

// On failure *value keeps its old content. A VT_UI4 variant owns no memory, so converted needs no
// clearing.
bool ReadUInt32Result(const VARIANT& result, uint32_t* value) {
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, &result, 0, VT_UI4)))
    return false;
  *value = converted.ulVal;
  return true;
}

bool ReadTextResult(const VARIANT& result, std::wstring* value) {
  // Handled before the conversion because VariantChangeType refuses to turn VT_NULL into a string.
  if (result.vt == VT_EMPTY || result.vt == VT_NULL) {
    value->clear();
    return true;
  }
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, &result, 0, VT_BSTR)))
    return false;
  *value = converted.bstrVal ? std::wstring(converted.bstrVal, SysStringLen(converted.bstrVal))
                             : std::wstring();
  VariantClear(&converted);
  return true;
}

// Moves the reference out of the result without AddRef; the caller must release *object.
bool TakeDispatchResult(VARIANT* result, IDispatch** object) {
  *object = nullptr;
  if (result->vt != VT_DISPATCH || result->pdispVal == nullptr)
    return false;
  *object = result->pdispVal;
  // Emptied so that a later VariantClear on the result does not release the reference just handed
  // over.
  result->vt = VT_EMPTY;
  result->pdispVal = nullptr;
  return true;
}

HRESULT InvokeByNameArgs(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name,
                         UINT count, const VARIANT* arguments) {
  if (object == nullptr)
    return E_FAIL;
  DISPID dispid = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr))
    return hr;
  // DISPPARAMS holds the arguments last first. The copies are shallow: the caller keeps owning
  // what they point to.
  std::vector<VARIANT> reversed(count + 1);
  // With three arguments, arguments[0] lands in reversed[2] and arguments[2] in reversed[0].
  for (UINT i = 0; i < count; ++i)
    reversed[count - 1 - i] = arguments[i];
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{reversed.data(), nullptr, count, 0};
  // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments come first in
  // the array, and after the reversal the caller's last argument, the new value, stands there.
  if (flags & DISPATCH_PROPERTYPUT) {
    parameters.rgdispidNamedArgs = &putId;
    parameters.cNamedArgs = 1;
  }
  return object->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &parameters, result,
                        nullptr, nullptr);
}

HRESULT InvokeByName(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name,
                     UINT count, ...) {
  if (object == nullptr)
    return E_FAIL;
  std::vector<VARIANT> arguments(count);
  va_list list;
  va_start(list, count);
  for (UINT i = 0; i < count; ++i)
    arguments[i] = va_arg(list, VARIANT);
  va_end(list);
  return InvokeByNameArgs(flags, result, object, name, count, arguments.data());
}

// On success the caller owns the reference in *object; on failure it is null.
HRESULT CreateLocalServerObject(const wchar_t* progId, IDispatch** object) {
  *object = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr))
    return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(object));
}

void DebugPrint(const char* format, ...) {
  char buffer[4096];
  va_list list;
  va_start(list, format);
  // At most 4093 characters, so that CR LF and the terminator always fit.
  _vsnprintf_s(buffer, 4094, _TRUNCATE, format, list);
  va_end(list);
  size_t length = strnlen(buffer, 4093);
  // Trailing blanks and line ends are cut so that the output ends in a single CR LF whether or not
  // the format had its own. A text of nothing but blanks becomes an empty line.
  while (length > 0 && (buffer[length - 1] == ' ' || buffer[length - 1] == '\t' ||
                        buffer[length - 1] == '\r' || buffer[length - 1] == '\n'))
    --length;
  buffer[length++] = '\r';
  buffer[length++] = '\n';
  buffer[length] = 0;
  OutputDebugStringA(buffer);
}
