// The usage plug-in's WMI reads: the connection, query and row walk that every read shares. What
// they hand out is held by the layer's ComPtr, ScopedVariant and ScopedBstr, so that every path
// out of a query releases what it took.
#pragma once

#include "win32.h"

namespace usage {

// Sets the process's COM security (a process that set it already is fine) and connects to
// ROOT\CIMV2 with the proxy blanket the reads need. False, with the step that failed on the
// debugger output, when any step fails.
bool ConnectCimv2(ComPtr<IWbemServices>* services);

// A forward-only WQL query.
bool RunQuery(IWbemServices* services, const wchar_t* wql, IEnumWbemClassObject** rows);

template <typename EachRow>
void ForEachRow(IEnumWbemClassObject* rows, EachRow each) {
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    rows->Next(WBEM_INFINITE, 1, row.GetAddressOf(), &returned);
    if (returned == 0 || !row)
      return;
    each(row.Get());
  }
}

}  // namespace usage
