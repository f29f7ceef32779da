// The WMI property probe: one WQL query in ROOT\CIMV2 whose instances each give one property,
// joined by "," into a narrow text in the caller's buffer.
#pragma once

#include <cstddef>
#include <string>

#include "win32.h"

namespace probes {

struct WmiPropertyQuery {
  // The export's name: the function name of every log text.
  const char* functionName;
  // The query text, "SELECT * FROM <class>".
  const wchar_t* query;
  const wchar_t* property;
  // The success line names the last value rather than the whole text (the disk-name list).
  bool successLineNamesLastValue = false;
};

// Every step's log line and failure result as the template gives them: `buffer` when at least one
// instance came back, null otherwise (an empty text when the query returned nothing; the buffer
// untouched on the failures before the query). The text never takes more than `capacity` bytes
// with its terminator; a value that does not fit is cut at a character boundary, and values after
// a full buffer are dropped. `count`, when given, receives the number of instances.
const char* RunWmiPropertyProbe(const WmiPropertyQuery& query, char* buffer, size_t capacity,
                                int* count = nullptr);

// The instance's text of the template: a string as it is, any other non-zero value as decimal
// text, nothing for a null value or a number 0.
bool PropertyText(const VARIANT& value, std::wstring* text);

}  // namespace probes
