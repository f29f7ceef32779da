/*
 * Offers the late-bound call by name in two forms, with an argument array or with variadic
 * VARIANTs, which are gathered into an array first.
 */
#include "board/InvokeDispatch.h"

#include "board/LateBinding.h"

#include <cstdarg>
#include <vector>

// BoardDesk's and SmartTuneLib's name for the board library's one late-bound call.
HRESULT InvokeDispatchArgs(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                           UINT count, const VARIANT* arguments) {
  return InvokeByNameArgs(flags, result, dispatch, name, count, arguments);
}

HRESULT InvokeDispatch(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                       UINT count, ...) {
  if (dispatch == nullptr)
    return E_FAIL;
  // The spare element keeps data() non-null when count is 0.
  std::vector<VARIANT> arguments(count + 1);
  va_list list;
  va_start(list, count);
  // Reads exactly count arguments, and each must be passed as a VARIANT by value.
  for (UINT i = 0; i < count; ++i)
    arguments[i] = va_arg(list, VARIANT);
  va_end(list);
  return InvokeDispatchArgs(flags, result, dispatch, name, count, arguments.data());
}
