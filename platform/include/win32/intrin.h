// The compiler's CPUID intrinsics. They answer from the machine description's "cpu" section as
// the processor that the calling thread runs on would (its APIC ids differ per logical
// processor); the real instruction only when the description says "cpuidSource": "host".
// Not to be combined with the compiler's <cpuid.h>, whose macros use the same names.
#pragma once

#include "kovo/export.h"

// info receives EAX, EBX, ECX, EDX.
KOVO_EXPORT_C void __cpuid(int info[4], int leaf);
KOVO_EXPORT_C void __cpuidex(int info[4], int leaf, int subleaf);
