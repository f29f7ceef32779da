// FAN's late-bound COM calls: automation methods and properties reached by name through IDispatch,
// with VARIANT builders for the argument kinds that the maker's services take and readers for
// their results. COM must be initialised on the calling thread by the caller.
#pragma once

#include <string>

#include "win32.h"

// VARIANT builders. None of them owns what it points to.
VARIANT MakeUInt32Variant(uint32_t value);        // VT_UI4
VARIANT MakeUInt32RefVariant(uint32_t* value);    // VT_BYREF | VT_UI4
VARIANT MakeByteArrayVariant(SAFEARRAY* array);   // VT_ARRAY | VT_I1
VARIANT MakeVariantRefVariant(VARIANT* variant);  // VT_BYREF | VT_VARIANT

// Result readers: false when the result does not hold (or cannot be changed into) that kind.
bool ReadUInt32Result(const VARIANT& result, uint32_t* value);
bool ReadTextResult(const VARIANT& result, std::wstring* value);
// Takes the result's reference: the caller releases the object.
bool TakeDispatchResult(VARIANT* result, IDispatch** object);

// Calls the member `name` of `object` with `count` VARIANT arguments (passed by value, in the
// member's order). E_FAIL for a null object; the HRESULT of GetIDsOfNames or of Invoke.
HRESULT InvokeByName(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name,
                     UINT count, ...);
// The same with the arguments in an array, in the member's order.
HRESULT InvokeByNameArgs(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name,
                         UINT count, const VARIANT* arguments);

// CLSIDFromProgID, then CoCreateInstance as a local server for IDispatch; the HRESULT.
HRESULT CreateLocalServerObject(const wchar_t* progId, IDispatch** object);

// printf-style (Windows rules) into a 4096-byte buffer, trailing white space removed, CR LF
// appended, written to the debugger output.
void DebugPrint(const char* format, ...);
