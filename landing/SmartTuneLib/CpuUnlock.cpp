/*
 * Answers the overclocking question in two independent ways. The register way tests one value for
 * Intel and, for AMD, a register chosen by the processor signature. The list way holds for AMD
 * alone: the BIOS item must exist without its locked flag, and the signature must appear in the
 * XML file beside this library.
 */
#include "CpuUnlock.h"

#include <string>

#include "BiosItemManager.h"
#include "CpuVendor.h"
#include "UnlockRules.h"
#include "loHelp.h"
#include "win32.h"

namespace kvio {
namespace {

constexpr uint32_t kLockedFlag = 1u << 30;

// The Windows path of this library's own file.
std::wstring OwnModulePath() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OwnModulePath), &self))
    return {};
  for (DWORD size = 128 / sizeof(wchar_t); size <= 32768; size *= 2) {
    std::wstring path(size, L'\0');
    DWORD length = GetModuleFileNameW(self, path.data(), size);
    if (length == 0)
      return {};
    // A length equal to the size means a truncated path, so the loop tries again with twice the
    // buffer.
    if (length < size) {
      path.resize(length);
      return path;
    }
  }
  return {};
}

const std::wstring& ListPath() {
  static const std::wstring path = [] {
    std::wstring module = OwnModulePath();
    size_t cut = module.rfind(L'\\');
    if (cut == std::wstring::npos)
      cut = module.rfind(L':');
    // The separator stays in the folder; without one the bare file name is used.
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : module.substr(0, cut + 1);
    return folder + L"SpecAMDCPUConfig.xml";
  }();
  return path;
}

}  // namespace

bool IsUnlockCpuByMsr() {
  DWORD value[2] = {0, 0};
  if (IsIntel()) {
    ReadMsr(kIntelPlatformInfoMsr, value);
    return IntelUnlocked(value);
  }
  Initialize();
  static const AmdUnlockTest test = AmdUnlockTestFor(ExtendedSignature());
  if (test == AmdUnlockTest::kNone)
    return false;
  // A register that could not be read tells nothing: the processor does not count as unlocked.
  if (!ReadMsr(AmdUnlockRegister(test), value))
    return false;
  return AmdUnlocked(test, value);
}

void ReadUnlockCpuList(std::vector<uint32_t>& list) {
  ReadUnlockCpuListFrom(ListPath(), list);
}

bool IsUnlockCpuByList() {
  if (!IsAMD())
    return false;
  BiosItemW* item = BiosItemManager::GetInstance()->GetItem(3, 19);
  if (item == nullptr || (item->GetFlag() & kLockedFlag) != 0)
    return false;
  struct Listed {
    uint32_t signature;
    std::vector<uint32_t> list;
  };
  // Signature and list are read once per load, so a changed file is not seen later, while the BIOS
  // item above is checked on every call.
  static const Listed listed = [] {
    Listed out{ExtendedSignature(), {}};
    ReadUnlockCpuList(out.list);
    return out;
  }();
  for (uint32_t signature : listed.list)
    if (signature == listed.signature)
      return true;
  return false;
}

}  // namespace kvio
