// Thread affinity on the simulated machine. The machine may have more processors than the host,
// so the mask of each thread is the layer's own record, one small file per thread under
// <root>/run/affinity/ named after the thread id and its start time (so a reused id does not
// inherit a dead thread's mask). Another process of the same user may set it, as an affinity
// helper does through a thread handle on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "handle_table.h"
#include "plat/machine.h"
#include "plat/processors.h"
#include "win32/sync.h"
#include "win32/sysinfo.h"

namespace plat {
namespace {

// The value that GetCurrentThread returns on Windows. It is a constant and not a table entry, so
// SetThreadAffinityMask compares against it before looking the handle up.
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// A thread named by OpenThread, possibly of another process.
class ForeignThread final : public KernelObject {
 public:
  explicit ForeignThread(uint32_t threadId) : threadId_(threadId) {}
  uint32_t threadId() const { return threadId_; }

 private:
  uint32_t threadId_;
};

// Field 22 of /proc/<tid>/stat: the thread's start time in clock ticks; empty when the thread
// does not exist.
std::string ThreadStartTime(uint32_t threadId) {
  std::ifstream in("/proc/" + std::to_string(threadId) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return {};
  // The second field is the command name in parentheses, which may itself hold spaces or a closing
  // parenthesis, so splitting starts after the last one. The first word read there is field 3,
  // which is why the count starts at 3.
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && (fields >> field); ++index)
    if (index == 22)
      return field;
  return {};
}

std::string AffinityFolder() {
  std::string root;
  if (!FindMachineRoot(&root))
    return {};
  std::string run = root + "/run";
  // The results of mkdir are not looked at, since the folders usually exist already; if one cannot
  // be made, writing the record fails later.
  mkdir(run.c_str(), 0755);
  std::string folder = run + "/affinity";
  mkdir(folder.c_str(), 0700);
  return folder;
}

// Thread 1234 with start time 56789 gets the file "1234-56789". The path is empty when there is no
// machine root or no such thread, and callers must test for that.
std::string RecordPath(uint32_t threadId) {
  std::string folder = AffinityFolder();
  std::string start = ThreadStartTime(threadId);
  if (folder.empty() || start.empty())
    return {};
  return folder + "/" + std::to_string(threadId) + "-" + start;
}

// The processors that this process may name in a mask: a 32-bit process sees the low 32 at most,
// so 40 processors give 0xFFFFFFFF.
uint64_t UsableMask() {
  uint64_t mask = MachineProcessorMask();
  return ProcessIs32Bit() ? (mask & 0xFFFFFFFFull) : mask;
}

bool ReadRecord(const std::string& path, uint64_t* mask) {
  std::ifstream in(path);
  // Records are hexadecimal, as WriteRecord writes them. Zero or unreadable text counts as no
  // record and leaves the caller's mask untouched.
  unsigned long long value = 0;
  if (!(in >> std::hex >> value) || value == 0)
    return false;
  *mask = value;
  return true;
}

// Written whole into a temporary file and renamed, so a reader never sees half a record.
bool WriteRecord(const std::string& path, uint64_t mask) {
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!(out << std::hex << mask << "\n"))
      return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

// The description's count wins, then the host's online processors, then 1. The result stays within
// 1 to 64, because a mask has 64 bits.
uint32_t MachineProcessorCount() {
  long count = 0;
  try {
    const std::shared_ptr<const nlohmann::json> sharedDescription = SharedMachineDescription();
    const nlohmann::json& description = *sharedDescription;
    auto cpu = description.find("cpu");
    if (cpu != description.end() && cpu->is_object()) {
      // A negative, fractional or non-numeric count is ignored, and zero falls through to the
      // host's count. The limit is applied before the cast, so a huge number cannot overflow.
      auto logical = cpu->find("logicalProcessors");
      if (logical != cpu->end() && logical->is_number_unsigned())
        count = static_cast<long>(std::min<uint64_t>(logical->get<uint64_t>(), 64));
    }
  } catch (...) {
  }
  if (count <= 0)
    count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0)
    count = 1;
  return static_cast<uint32_t>(std::min<long>(count, 64));
}

uint64_t MachineProcessorMask() {
  uint32_t count = MachineProcessorCount();
  // Shifting a 64-bit value by 64 is undefined, so a full machine is handled apart. With 8
  // processors the result is 0xFF.
  return count >= 64 ? ~0ull : (1ull << count) - 1;
}

uint64_t ThreadAffinityMask(uint32_t threadId) {
  uint64_t mask = 0;
  std::string path = RecordPath(threadId);
  // A record is cut to the processors the machine has now. With 6 processors a recorded 0xF0 reads
  // as 0x30; with 4 nothing is left of it, and the thread gets the full usable mask.
  if (!path.empty() && ReadRecord(path, &mask) && (mask & MachineProcessorMask()) != 0)
    return mask & MachineProcessorMask();
  return UsableMask();
}

uint32_t CurrentMachineProcessor() {
  // The answer is the lowest processor in the thread's mask, not the one the host runs it on: mask
  // 0x0C gives 2. Zero is tested first because counting its trailing zeros is undefined.
  uint64_t mask = ThreadAffinityMask(GetCurrentThreadId());
  return mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctzll(mask));
}

}  // namespace plat

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr)
    return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  info->dwActiveProcessorMask = plat::MachineProcessorMask();
  info->dwNumberOfProcessors = plat::MachineProcessorCount();
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr)
    return;
  // The native values come first; a 32-bit process then replaces only the fields that differ. With
  // 40 processors it sees a count of 32 and mask 0xFFFFFFFF.
  GetNativeSystemInfo(info);
  if (plat::ProcessIs32Bit()) {
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFEFFFFull);
    info->dwActiveProcessorMask = plat::MachineProcessorMask() & 0xFFFFFFFFull;
    info->dwNumberOfProcessors = std::min<DWORD>(info->dwNumberOfProcessors, 32);
    info->dwProcessorType = 586;  // PROCESSOR_INTEL_PENTIUM
  }
}

DWORD GetActiveProcessorCount(WORD groupNumber) {
  // The machine has a single processor group, so group 1 or higher fails unless it is the value
  // for all groups.
  if (groupNumber != 0 && groupNumber != ALL_PROCESSOR_GROUPS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return plat::MachineProcessorCount();
}

// Changes only the thread's record and returns the mask in force before, or 0 on failure. No call
// here tells the host's scheduler.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask) {
  uint32_t threadId = 0;
  if (thread == plat::kCurrentThreadPseudoHandle) {
    threadId = GetCurrentThreadId();
  } else if (auto foreign = plat::LookupHandleAs<plat::ForeignThread>(thread)) {
    threadId = foreign->threadId();
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  uint64_t mask = affinityMask;
  // A mask with even one processor outside the usable set is refused whole, not trimmed: with 4
  // processors 0x3 passes and 0x11 fails.
  if (mask == 0 || (mask & ~plat::UsableMask()) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    std::string path = plat::RecordPath(threadId);
    if (path.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Must be read before WriteRecord, which replaces the record that holds the old mask.
    uint64_t previous = plat::ThreadAffinityMask(threadId);
    if (!plat::WriteRecord(path, mask)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD_PTR>(previous);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

HANDLE OpenThread(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD threadId) {
  // A start time that can be read is the proof that the thread exists, whichever process it
  // belongs to.
  if (threadId == 0 || plat::ThreadStartTime(threadId).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    return plat::AddHandle(std::make_shared<plat::ForeignThread>(threadId));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}
