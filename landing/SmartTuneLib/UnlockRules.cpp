/*
 * Splits a signature into its fields, picks the AMD register test from them, and applies a bit
 * mask to a register value that the caller has read. The two makers work in opposite senses: Intel
 * counts as unlocked when a masked bit is set, AMD when all masked bits are clear. The list reader
 * stands apart and fills a vector of signatures from an XML file.
 */
#include "UnlockRules.h"

#include "QvXml.h"
#include "win32.h"

namespace kvio {
namespace {

constexpr uint32_t kAmdFamily17Msr = 0xC0010292;
constexpr uint32_t kAmdFamily15Msr = 0xC0010071;
constexpr uint32_t kIntelRatioLimitBits = 0xE0000;
constexpr uint32_t kAmdFamily17LockBits = 0x1F8000;
// Bits 17 to 22 here are bits 49 to 54 of the whole register.
constexpr uint32_t kAmdFamily15LockBits = 0x7E0000;  // of the high word

}  // namespace

CpuSignature DecodeSignature(uint32_t eax) {
  // For example, 0x00A20F12 gives base family 0xF, extended family 0xA, extended model 2 and base
  // model 1.
  return {(eax >> 8) & 0xF, (eax >> 20) & 0xFF, (eax >> 16) & 0xF, (eax >> 4) & 0xF};
}

AmdUnlockTest AmdUnlockTestFor(uint32_t signature) {
  CpuSignature s = DecodeSignature(signature);
  if (s.baseFamily != 0xF)
    return AmdUnlockTest::kNone;
  // The family is the base plus the extended part: 0xF + 8 is 17h, 0xF + 0xA is 19h, and 0xF + 6
  // is 15h.
  if (s.extendedFamily == 8 || s.extendedFamily == 0xA)
    return AmdUnlockTest::kFamily17Or19;
  if (s.extendedFamily != 6)
    return AmdUnlockTest::kNone;
  bool listedModel = s.extendedModel == 1 ||
                     (s.extendedModel == 3 && (s.baseModel == 0 || s.baseModel == 8)) ||
                     (s.extendedModel == 6 && (s.baseModel == 0 || s.baseModel == 5));
  return listedModel ? AmdUnlockTest::kFamily15 : AmdUnlockTest::kNone;
}

uint32_t AmdUnlockRegister(AmdUnlockTest test) {
  return test == AmdUnlockTest::kFamily15 ? kAmdFamily15Msr : kAmdFamily17Msr;
}

bool IntelUnlocked(const uint32_t msr[2]) {
  return (msr[0] & kIntelRatioLimitBits) != 0;
}

bool AmdUnlocked(AmdUnlockTest test, const uint32_t msr[2]) {
  switch (test) {
    case AmdUnlockTest::kFamily17Or19:
      return (msr[0] & kAmdFamily17LockBits) == 0;
    case AmdUnlockTest::kFamily15:
      return (msr[1] & kAmdFamily15LockBits) == 0;
    default:
      return false;
  }
}

void ReadUnlockCpuListFrom(const std::wstring& path, std::vector<uint32_t>& list) {
  list.clear();
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return;
  qv::QvConfigFile file;
  if (!file.Open(path, false))
    return;
  qv::QvElement unlocked = file.GetRoot().FindChild("unclock_cpu");
  if (!unlocked)
    return;
  // A first element without a number therefore adds 0.
  int previous = 0;
  for (qv::QvElement id = unlocked.FindChild("cpu_id"); id; id = id.NextElement()) {
    int value = 0;
    if (!id.GetInt(&value))
      value = previous;
    list.push_back(static_cast<uint32_t>(value));
    previous = value;
  }
}

}  // namespace kvio
