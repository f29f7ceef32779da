// The usage plug-in's WMI reads: the owner of the COM objects they hold (variants and texts: the
// layer's ScopedVariant and ScopedBstr), so that every path out of a query releases what it took,
// and the connection, query and row walk that every read shares.
#pragma once

#include "win32.h"

namespace usage {

template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr)
      pointer->Release();
  }
};

// Sets the process's COM security (a process that set it already is fine) and connects to
// ROOT\CIMV2 with the proxy blanket the reads need. False, with the step that failed on the
// debugger output, when any step fails.
bool ConnectCimv2(Released<IWbemServices>* services);

// A forward-only WQL query.
bool RunQuery(IWbemServices* services, const wchar_t* wql, IEnumWbemClassObject** rows);

template <typename EachRow>
void ForEachRow(IEnumWbemClassObject* rows, EachRow each) {
  for (;;) {
    Released<IWbemClassObject> row;
    ULONG returned = 0;
    rows->Next(WBEM_INFINITE, 1, &row.pointer, &returned);
    if (returned == 0 || row.pointer == nullptr)
      return;
    each(row.pointer);
  }
}

}  // namespace usage
