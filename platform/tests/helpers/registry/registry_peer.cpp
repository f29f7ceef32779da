// registry_peer write NAME TEXT        sets REG_SZ NAME under HKCU\Software\KovoPeer; exit 0
//                                      done, 4 when the medium is write-protected, 3 otherwise
// registry_peer expect NAME TEXT       exit 0 when NAME holds TEXT, 1 when it holds other text,
//                                      2 when it is missing, 3 on another error
// registry_peer write-many PREFIX N    sets REG_DWORD PREFIX0..PREFIX<N-1> to their index
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32.h"

namespace {

constexpr const wchar_t* kKey = L"Software\\KovoPeer";

int Write(const std::wstring& name, const std::wstring& text) {
  LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str(), REG_SZ, text.c_str(),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  if (status == ERROR_WRITE_PROTECT)
    return 4;
  return status == ERROR_SUCCESS ? 0 : 3;
}

int Expect(const std::wstring& name, const std::wstring& text) {
  WCHAR buffer[256] = {};
  DWORD size = sizeof(buffer);
  LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status == ERROR_FILE_NOT_FOUND)
    return 2;
  if (status != ERROR_SUCCESS)
    return 3;
  return text == buffer ? 0 : 1;
}

int WriteMany(const std::wstring& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    DWORD number = static_cast<DWORD>(i);
    std::wstring name = prefix + std::to_wstring(i);
    if (RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str(), REG_DWORD, &number,
                        sizeof(number)) != ERROR_SUCCESS)
      return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return 64;
  std::string command = argv[1];
  std::wstring first = plat::FromUtf8(argv[2]);
  std::wstring second = plat::FromUtf8(argv[3]);
  if (command == "write")
    return Write(first, second);
  if (command == "expect")
    return Expect(first, second);
  if (command == "write-many")
    return WriteMany(first, std::atoi(argv[3]));
  return 64;
}
