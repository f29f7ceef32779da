// The one routine for late-bound method calls on an IDispatch that BoardDesk and SmartTuneLib
// share: the member found by name, the arguments handed over in the order DISPPARAMS
// wants them (last first), DISPID_PROPERTYPUT named for a property put.
#pragma once

#include "win32.h"

// `count` VARIANT arguments by value follow, in the member's order. They stay owned by the
// caller. E_FAIL for a null object without touching the arguments; a failure of GetIDsOfNames
// unchanged; else the HRESULT of Invoke.
HRESULT InvokeDispatch(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                       UINT count, ...);
// The same with the arguments in an array, in the member's order.
HRESULT InvokeDispatchArgs(WORD flags, VARIANT* result, IDispatch* dispatch, const wchar_t* name,
                           UINT count, const VARIANT* arguments);
