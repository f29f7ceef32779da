/*
 * Reads the vendor through CPUID once, during static initialisation, and serves the stored answer.
 */
#include "CpuVendor.h"

#include <cstring>

#include "win32.h"

namespace kvio {
namespace {

bool ReadIsIntel() {
  int info[4] = {};
  __cpuid(info, 0);
  // Leaf 0 spells the vendor in EBX, EDX, ECX; the last part, "ntel", is not compared.
  return std::memcmp(&info[1], "Genu", 4) == 0 && std::memcmp(&info[3], "ineI", 4) == 0;
}

const bool isIntel = ReadIsIntel();
const bool isAMD = !isIntel;

}  // namespace

bool IsIntel() {
  return isIntel;
}

bool IsAMD() {
  return isAMD;
}

uint32_t ExtendedSignature() {
  int info[4] = {};
  __cpuid(info, static_cast<int>(0x80000001u));
  return static_cast<uint32_t>(info[0]);
}

}  // namespace kvio
