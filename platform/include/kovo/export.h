// The one export macro of the suite: every binary is built with hidden symbols and exports only
// what carries this mark (the exports of a deliverable, the calls of the platform layer).
#pragma once

#define KOVO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KOVO_EXTERN_C extern "C"
#else
#define KOVO_EXTERN_C
#endif

// A plain exported function with C linkage, as a Windows module's export table lists it.
#define KOVO_EXPORT_C KOVO_EXTERN_C KOVO_EXPORT
