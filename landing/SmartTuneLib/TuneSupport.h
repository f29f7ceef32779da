// The support checks of the tuning items: which items the board's BIOS offers, and whether the
// processor lets them work.
#pragma once

namespace smarttune {

bool isSupportAIFan();
bool isSupportCpuTemperature();
bool IsAIOnlySupported();
// Decided on the first call and kept.
bool IsPboSupported();
// The ACPI service's own answer: true only when "iAcpiCheckSupported" succeeds with 1.
bool iAcpiCheckSupported();

}  // namespace smarttune
