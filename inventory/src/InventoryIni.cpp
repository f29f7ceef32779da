#include "InventoryIni.h"

#include <cstring>
#include <vector>

#include "FileLog.h"
#include "win32.h"

namespace inventory {
namespace {

constexpr DWORD kValueCapacity = 8192;

}  // namespace

void EnsureIniFile(const std::wstring& path) {
  const ScopedKernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return;  // it exists (kept as it is) or cannot be made; the writes that follow say which
  const unsigned char bom[2] = {0xFF, 0xFE};
  DWORD written = 0;
  WriteFile(file.Get(), bom, sizeof(bom), &written, nullptr);
}

std::wstring ReadIni(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
  std::vector<wchar_t> buffer(kValueCapacity, L'\0');
  // The returned length leaves out the terminator; a value longer than 8191 characters comes back
  // cut to that length.
  DWORD length =
      GetPrivateProfileStringW(section, key, L"", buffer.data(), kValueCapacity, path.c_str());
  return std::wstring(buffer.data(), length);
}

void WriteIni(const std::wstring& path, const wchar_t* section, const wchar_t* key,
              const std::wstring& value) {
  WritePrivateProfileStringW(section, key, value.c_str(), path.c_str());
}

std::wstring Quoted(const std::wstring& text) {
  return L"'" + text + L"'";
}

std::wstring QuotedNarrow(const char* text) {
  if (text == nullptr)
    return L"''";
  const size_t length = std::strlen(text);
  FileLog("[HWInfo] CharstartoW dllfunction size = %d", static_cast<int>(length + 5));
  std::wstring wide;
  if (length > 0) {
    // The strict flag makes this sizing call return 0 on malformed UTF-8, which selects the byte
    // fallback below.
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                    nullptr, 0);
    if (count > 0) {
      wide.resize(static_cast<size_t>(count));
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                          wide.data(), count);
    } else {
      // Going through unsigned char turns byte 0xE9 into U+00E9; a signed char would be extended
      // to 0xFFE9.
      for (size_t i = 0; i < length; ++i)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    }
  }
  std::wstring quoted = Quoted(wide);
  FileLog("[HWInfo] CharstartoW wcstring = %ls", quoted.c_str());
  return quoted;
}

}  // namespace inventory
