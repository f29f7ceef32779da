// The INI profile calls of kernel32. Each call reads the file afresh: there is no cache to
// flush, and a change made by another process is seen at once.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors.h"
#include "file_facts.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "profile_document.h"
#include "profile_file.h"
#include "win32/paths.h"
#include "win32/profile.h"

namespace plat {
namespace {

// A value, or a list whose items each end with a NUL (the caller adds the list's last NUL).
struct ProfileAnswer {
  std::wstring text;
  bool isList = false;
  // A quoted default is copied without its first quote and its last one is overwritten with a
  // NUL, so the unit after the terminator is a NUL too.
  bool closingQuoteCleared = false;
};

std::wstring WindowsFolder() {
  WCHAR folder[MAX_PATH + 1] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH)
    return L"C:\\Windows";
  return std::wstring(folder, length);
}

// A bare file name ("x.ini") lives in the Windows folder.
std::string ProfileHostPath(std::wstring_view fileName) {
  if (fileName.find_first_of(L"\\/:") == std::wstring_view::npos) {
    std::wstring folder = WindowsFolder();
    if (!folder.empty() && folder.back() != L'\\')
      folder += L'\\';
    return ToHostPath(folder + std::wstring(fileName));
  }
  return ToHostPath(fileName);
}

ProfileDocument LoadDocument(const std::string& hostPath) {
  ProfileContent content;
  if (int error = ReadProfileFile(hostPath, &content); error != 0) {
    SetLastError(WindowsErrorFromErrno(error, hostPath));
    return ProfileDocument();
  }
  return ProfileDocument::Parse(content.text);
}

ProfileAnswer ListOf(const std::vector<std::wstring>& names) {
  ProfileAnswer answer;
  answer.isList = true;
  for (const std::wstring& name : names) {
    answer.text += name;
    answer.text += L'\0';
  }
  return answer;
}

ProfileAnswer Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPCWSTR fileName) {
  ProfileDocument document = LoadDocument(ProfileHostPath(fileName));
  // Windows drops the trailing blanks of the default too, and the quotes around a quoted one.
  auto fallback = [defaultValue]() -> ProfileAnswer {
    std::wstring text(TrimTrailingBlanks(defaultValue == nullptr ? L"" : defaultValue));
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
      return {text.substr(1, text.size() - 2), false, true};
    return {text, false};
  };
  if (section == nullptr)
    return ListOf(document.SectionNames());
  if (key == nullptr) {
    // A section without keys, or none at all, answers the default.
    std::vector<std::wstring> keys = document.KeyNames(section);
    return keys.empty() ? fallback() : ListOf(keys);
  }
  if (std::optional<std::wstring> value = document.ReadValue(section, key))
    return {*value, false};
  return fallback();
}

// Copies an answer with the Windows truncation rules and returns the characters copied without
// the last terminator. `CutPoint` moves a cut back to where a character starts.
template <typename Char, typename CutPoint>
DWORD CopyAnswer(std::basic_string_view<Char> text, bool isList, Char* buffer, DWORD size,
                 CutPoint cutPoint) {
  if (size == 0 || buffer == nullptr)
    return 0;
  if (!isList) {
    size_t length = text.size() < size ? text.size() : cutPoint(text, size - 1);
    std::memcpy(buffer, text.data(), length * sizeof(Char));
    buffer[length] = Char{0};
    return static_cast<DWORD>(length);
  }
  if (text.size() + 1 <= size) {
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = Char{0};
    // An empty list still ends in two NULs for callers that scan for them.
    if (text.empty() && size >= 2)
      buffer[1] = Char{0};
    return static_cast<DWORD>(text.size());
  }
  if (size < 2) {
    buffer[0] = Char{0};
    return 0;
  }
  size_t length = cutPoint(text, size - 2);
  std::memcpy(buffer, text.data(), length * sizeof(Char));
  buffer[length] = Char{0};
  buffer[length + 1] = Char{0};
  return static_cast<DWORD>(length);
}

size_t CutAnywhere(std::wstring_view, size_t at) {
  return at;
}

size_t CutAtCharacterStart(std::string_view text, size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
    --at;
  return at;
}

// A leading decimal number, or a hexadecimal one after "0x"; wraps as a 32-bit number does.
UINT ParseProfileNumber(std::wstring_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  uint32_t number = 0;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    for (wchar_t c : text.substr(2)) {
      uint32_t digit;
      if (c >= L'0' && c <= L'9')
        digit = static_cast<uint32_t>(c - L'0');
      else if (c >= L'a' && c <= L'f')
        digit = static_cast<uint32_t>(c - L'a' + 10);
      else if (c >= L'A' && c <= L'F')
        digit = static_cast<uint32_t>(c - L'A' + 10);
      else
        break;
      number = number * 16 + digit;
    }
  } else {
    for (wchar_t c : text) {
      if (c < L'0' || c > L'9')
        break;
      number = number * 10 + static_cast<uint32_t>(c - L'0');
    }
  }
  return negative ? 0u - number : number;
}

BOOL WriteProfile(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  // All three NULL asks Windows to flush its cache, and it answers FALSE for that.
  if (section == nullptr && key == nullptr && value == nullptr)
    return FALSE;
  if (section == nullptr || fileName == nullptr)
    return FailWith(ERROR_INVALID_PARAMETER);
  const std::string hostPath = ProfileHostPath(fileName);

  ProfileWriteLock lock(hostPath);
  ProfileContent content;
  int readError = ReadProfileFile(hostPath, &content);
  if (readError != 0 && readError != ENOENT)
    return FailWithErrno(readError, hostPath);
  ProfileDocument document = ProfileDocument::Parse(content.text);
  bool changed = key == nullptr     ? document.DeleteSection(section)
                 : value == nullptr ? document.DeleteKey(section, key)
                                    : document.SetValue(section, key, value);
  if (!changed)
    return TRUE;
  if (readError == ENOENT && !ParentFolderExists(hostPath))
    return FailWith(ERROR_PATH_NOT_FOUND);
  struct stat facts {};
  if (readError == 0 && stat(hostPath.c_str(), &facts) == 0 && IsReadOnlyMode(facts.st_mode))
    return FailWith(ERROR_ACCESS_DENIED);
  content.text = document.Serialize();
  if (DWORD error = ReplaceProfileFile(hostPath, content); error != ERROR_SUCCESS)
    return FailWith(error);
  return TRUE;
}

std::wstring WideOrEmpty(LPCSTR text) {
  return text == nullptr ? std::wstring() : FromUtf8(text);
}

// The NULL-ness of an argument means something to the W call, so it must survive conversion.
LPCWSTR WidePointer(LPCSTR text, const std::wstring& wide) {
  return text == nullptr ? nullptr : wide.c_str();
}

}  // namespace
}  // namespace plat

using plat::GuardFileCall;

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
  return GuardFileCall(DWORD{0}, [&]() -> DWORD {
    if (returned == nullptr || fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    plat::ProfileAnswer answer = plat::Lookup(section, key, defaultValue, fileName);
    DWORD length =
        plat::CopyAnswer<wchar_t>(answer.text, answer.isList, returned, size, plat::CutAnywhere);
    if (answer.closingQuoteCleared && length == answer.text.size() && length + 1 < size)
      returned[length + 1] = L'\0';
    return length;
  });
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  return GuardFileCall(static_cast<UINT>(defaultValue), [&]() -> UINT {
    if (section == nullptr || key == nullptr || fileName == nullptr)
      return static_cast<UINT>(defaultValue);
    std::optional<std::wstring> value =
        plat::LoadDocument(plat::ProfileHostPath(fileName)).ReadValue(section, key);
    if (!value || value->empty())
      return static_cast<UINT>(defaultValue);
    return plat::ParseProfileNumber(*value);
  });
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  return GuardFileCall(FALSE, [&] { return plat::WriteProfile(section, key, value, fileName); });
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, returned, size, fileName);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
  return GuardFileCall(DWORD{0}, [&]() -> DWORD {
    if (returned == nullptr || fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::wstring wideSection = plat::WideOrEmpty(section);
    std::wstring wideKey = plat::WideOrEmpty(key);
    std::wstring wideDefault = plat::WideOrEmpty(defaultValue);
    std::wstring wideFile = plat::WideOrEmpty(fileName);
    plat::ProfileAnswer answer =
        plat::Lookup(plat::WidePointer(section, wideSection), plat::WidePointer(key, wideKey),
                     plat::WidePointer(defaultValue, wideDefault), wideFile.c_str());
    std::string narrow;
    if (answer.isList) {
      // Item by item, so no conversion has to carry the NULs between them.
      std::wstring_view rest = answer.text;
      while (!rest.empty()) {
        std::wstring_view::size_type end = rest.find(L'\0');
        narrow += plat::ToUtf8(rest.substr(0, end));
        narrow += '\0';
        rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end + 1);
      }
    } else {
      narrow = plat::ToUtf8(answer.text);
    }
    return plat::CopyAnswer<char>(narrow, answer.isList, returned, size, plat::CutAtCharacterStart);
  });
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    std::wstring wideSection = plat::WideOrEmpty(section);
    std::wstring wideKey = plat::WideOrEmpty(key);
    std::wstring wideValue = plat::WideOrEmpty(value);
    std::wstring wideFile = plat::WideOrEmpty(fileName);
    return plat::WriteProfile(plat::WidePointer(section, wideSection),
                              plat::WidePointer(key, wideKey), plat::WidePointer(value, wideValue),
                              plat::WidePointer(fileName, wideFile));
  });
}
