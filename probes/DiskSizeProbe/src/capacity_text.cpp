/*
 * Picks the unit by comparing the byte count with powers of 1024, then prints the quotient with
 * one decimal.
 */
#include "capacity_text.h"

#include "win32.h"

namespace disksize {

std::string FormatCapacityText(double bytes) {
  constexpr double kKilo = 1024.0;
  constexpr double kMega = kKilo * 1024.0;
  constexpr double kGiga = kMega * 1024.0;
  constexpr double kTera = kGiga * 1024.0;
  char text[260] = {};
  // The unrounded value decides: 1536 gives "1.5 kB", and 1048575 is still below a megabyte and
  // prints as "1024.0 kB".
  if (bytes < kKilo)
    sprintf_s(text, sizeof(text), "%.1f bytes", bytes);
  else if (bytes < kMega)
    sprintf_s(text, sizeof(text), "%.1f kB", bytes / kKilo);
  else if (bytes < kGiga)
    sprintf_s(text, sizeof(text), "%.1f MB", bytes / kMega);
  else if (bytes < kTera)
    sprintf_s(text, sizeof(text), "%.1f GB", bytes / kGiga);
  else
    sprintf_s(text, sizeof(text), "%.1f TB", bytes / kTera);
  return text;
}

}  // namespace disksize
