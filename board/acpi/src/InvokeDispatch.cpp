#include "board/InvokeDispatch.h"

#include <cstdarg>
#include <vector>

HRESULT InvokeDispatchArgs(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                           UINT count, const VARIANT* arguments) {
  if (dispatch == nullptr)
    return E_FAIL;
  DISPID dispid = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr))
    return hr;
  // Room for count + 1 so that a call without arguments still has a valid array. The copies
  // are shallow: clearing them would free what the caller owns.
  std::vector<VARIANT> copies(count + 1);
  for (UINT i = 0; i < count; ++i)
    copies[count - 1 - i] = arguments[i];
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{copies.data(), nullptr, count, 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    parameters.rgdispidNamedArgs = &putId;
    parameters.cNamedArgs = 1;
  }
  return dispatch->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &parameters, result,
                          nullptr, nullptr);
}

HRESULT InvokeDispatch(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                       UINT count, ...) {
  if (dispatch == nullptr)
    return E_FAIL;
  std::vector<VARIANT> arguments(count + 1);
  va_list list;
  va_start(list, count);
  for (UINT i = 0; i < count; ++i)
    arguments[i] = va_arg(list, VARIANT);
  va_end(list);
  return InvokeDispatchArgs(flags, result, dispatch, name, count, arguments.data());
}
