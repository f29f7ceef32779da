// A module for the signer check's load tests. It is built twice: as the signed probe and as an
// impostor that a test puts in its place.
#include "kovo/export.h"

KOVO_EXPORT_C const char* SignerProbeAnswer() {
  return SIGNER_PROBE_ANSWER;
}
