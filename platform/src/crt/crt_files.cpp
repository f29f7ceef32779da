// The C runtime's file calls on machine paths. The C library's fopen and remove are replaced for
// the whole process where the layer comes before the C library (every program of the project
// links it so); they pass every host path through unchanged and hand the real call the mapped one.
// A program that links only a deliverable loads the C library first and keeps the C library's
// fopen and remove; the Windows-only calls (fopen_s, _wfopen, _wremove) map in either order.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "crt_library.h"
#include "crt_paths.h"
#include "plat/text.h"
#include "win32/crt.h"

namespace {

using OpenCall = FILE* (*)(const char*, const char*);
using RemoveCall = int (*)(const char*);

OpenCall RealOpen() {
  static const OpenCall call = plat::crt::LibraryCall<OpenCall>("fopen");
  return call;
}
OpenCall RealOpen64() {
  static const OpenCall call = plat::crt::LibraryCall<OpenCall>("fopen64");
  return call;
}
RemoveCall RealRemove() {
  static const RemoveCall call = plat::crt::LibraryCall<RemoveCall>("remove");
  return call;
}

// The C library's mode for a Windows mode, or false for one that cannot be honoured.
bool LibraryMode(const std::string& windowsMode, std::string* mode) {
  if (windowsMode.find(',') != std::string::npos || windowsMode.find('=') != std::string::npos)
    return false;  // "ccs=..." encodings
  mode->clear();
  for (char c : windowsMode) {
    switch (c) {
      case 'r':
      case 'w':
      case 'a':
      case '+':
      case 'b':
      case 'x':
        mode->push_back(c);
        break;
      // These letters are accepted but dropped, so the C library gets a mode without them: "rt"
      // becomes "r" and "wbN" becomes "wb".
      case 't':
      case 'N':
      case 'S':
      case 'R':
      case 'T':
      case 'D':
      case 'c':
      case 'n':
        break;
      default:
        return false;
    }
  }
  // Checked after the dropping, so "tr" passes as "r", while "br" and a mode of dropped letters
  // alone fail.
  return !mode->empty() && (mode->front() == 'r' || mode->front() == 'w' || mode->front() == 'a');
}

// Windows' remove deletes files only; a folder gives EACCES.
int RemoveMapped(const std::string& hostPath) {
  struct stat facts {};
  // The C library's remove would delete an empty folder, so folders are refused first. lstat does
  // not follow links, so a link to a folder is removed as the link it is.
  if (lstat(hostPath.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return RealRemove()(hostPath.c_str());
}

// An unusable mode is refused before the file is touched, so a bad variant of "w" truncates
// nothing.
FILE* OpenMapped(const std::string& hostPath, const char* windowsMode) {
  std::string mode;
  if (!LibraryMode(windowsMode, &mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return RealOpen()(hostPath.c_str(), mode.c_str());
}

// Fills either Windows stat form from the host's stat. When that call fails, errno keeps the
// host's reason and *facts is untouched.
template <typename Facts>
int StatMapped(const std::string& hostPath, Facts* facts, bool narrowSize) {
  if (facts == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat host {};
  if (stat(hostPath.c_str(), &host) != 0)
    return -1;
  // A file of 2147483648 bytes, one more than INT32_MAX, fails with EOVERFLOW in the narrow form
  // rather than showing a wrong size.
  if (narrowSize && host.st_size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  *facts = Facts{};
  unsigned mode = S_ISDIR(host.st_mode) ? (_S_IFDIR | _S_IEXEC) : _S_IFREG;
  mode |= _S_IREAD;
  if (host.st_mode & S_IWUSR)
    mode |= _S_IWRITE;
  const size_t dot = hostPath.rfind('.');
  // A plain file counts as executable by its extension, whatever its host permission bits say. A
  // dot in a folder name does not mislead the test: "/a.exe/b" gives ".exe/b", which matches
  // nothing.
  if (!S_ISDIR(host.st_mode) && dot != std::string::npos) {
    std::wstring extension = plat::FromUtf8(hostPath.substr(dot));
    for (const wchar_t* program : {L".exe", L".com", L".bat", L".cmd"})
      if (plat::EqualsNoCase(extension, program))
        mode |= _S_IEXEC;
  }
  // Repeats the owner's three bits for group and others: read and write, 0x0180, add 0x0030 and
  // 0x0006, so a writable plain file ends as 0x81B6.
  const unsigned owner = mode & 0x01C0;
  facts->st_mode = static_cast<uint16_t>(mode | (owner >> 3) | (owner >> 6));
  facts->st_nlink = static_cast<int16_t>(host.st_nlink);
  facts->st_size = static_cast<decltype(facts->st_size)>(host.st_size);
  facts->st_atim.tv_sec = host.st_atim.tv_sec;
  facts->st_mtim.tv_sec = host.st_mtim.tv_sec;
  facts->st_ctim.tv_sec = host.st_ctim.tv_sec;
  return 0;
}

template <typename Char, typename Facts>
int Stat(const Char* path, Facts* facts, bool narrowSize) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Mapping the path can throw, and callers of a C function expect errno instead, so an exception
  // becomes ENOMEM.
  try {
    return StatMapped(plat::crt::HostPathOf(path), facts, narrowSize);
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

}  // namespace

KOVO_EXPORT_C FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  if (!plat::crt::LooksLikeWindowsPath(path))
    return RealOpen()(path, mode);
  try {
    return OpenMapped(plat::crt::HostPathOf(path), mode);
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
}

KOVO_EXPORT_C FILE* fopen64(const char* __restrict path, const char* __restrict mode) {
  if (!plat::crt::LooksLikeWindowsPath(path))
    return RealOpen64()(path, mode);
  // Goes through the replaced fopen, which sees the same Windows path and maps it.
  return fopen(path, mode);
}

KOVO_EXPORT_C int remove(const char* path) {
  if (!plat::crt::LooksLikeWindowsPath(path))
    return RealRemove()(path);
  try {
    return RemoveMapped(plat::crt::HostPathOf(path));
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    return OpenMapped(plat::crt::HostPathOf(path), plat::ToUtf8(mode).c_str());
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
}

// Past the check of file itself, *file is cleared before anything else, so a failure leaves a null
// stream behind.
errno_t fopen_s(FILE** file, const char* path, const char* mode) {
  if (file == nullptr)
    return EINVAL;
  *file = nullptr;
  if (path == nullptr || mode == nullptr)
    return EINVAL;
  try {
    *file = OpenMapped(plat::crt::HostPathOf(path), mode);
  } catch (...) {
    return ENOMEM;
  }
  return *file != nullptr ? 0 : errno;
}

errno_t _wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode) {
  if (file == nullptr)
    return EINVAL;
  *file = _wfopen(path, mode);
  // _wfopen sets errno when it fails, null arguments included, so errno can be returned as the
  // error.
  return *file != nullptr ? 0 : errno;
}

int _wremove(const wchar_t* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    return RemoveMapped(plat::crt::HostPathOf(path));
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

// Passing true turns on the size check in StatMapped; the _stat64 forms below pass false.
int _stat64i32(const char* path, struct _stat64i32* facts) {
  return Stat(path, facts, true);
}
int _wstat64i32(const wchar_t* path, struct _stat64i32* facts) {
  return Stat(path, facts, true);
}
int _stat64(const char* path, struct _stat64* facts) {
  return Stat(path, facts, false);
}
int _wstat64(const wchar_t* path, struct _stat64* facts) {
  return Stat(path, facts, false);
}
