// Folders are made and checked through the Windows security calls: made with a descriptor that
// gives their owner alone access, and accepted when they are owned by this account or by
// LocalSystem and no one else may write to them. Links are told by their reparse point, second
// names of a file by its count of names.
#include "private_folder.h"

#include <string_view>
#include <vector>

#include "win32.h"

namespace kvlog::detail {
namespace {

// The owner's full access, inherited by nothing else: no group or other account gets in.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;OICI;FA;;;OW)";
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA |
                               WRITE_DAC | WRITE_OWNER | DELETE;

bool IsUsableComponent(std::wstring_view component) {
  return !component.empty() && component != L"." && component != L".." &&
         component.find(L'/') == std::wstring_view::npos &&
         component.find(L':') == std::wstring_view::npos;
}

bool SameSid(PSID sid, const wchar_t* text) {
  ScopedLocalBlock<PSID> other;
  return ConvertStringSidToSidW(text, other.GetAddressOf()) && EqualSid(sid, other.Get());
}

// This account's own SID, from its token.
bool OwnSid(std::vector<BYTE>* sid) {
  ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.GetAddressOf()))
    return false;
  DWORD needed = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed))
    return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  sid->assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

// Owned by this account or by LocalSystem, and no entry lets another account write.
bool IsPrivateFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  std::vector<BYTE> own;
  if (!OwnSid(&own))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, descriptor.GetAddressOf()) != ERROR_SUCCESS ||
      owner == nullptr)
    return false;
  if (!EqualSid(owner, own.data()) && !SameSid(owner, L"S-1-5-18"))
    return false;
  if (dacl == nullptr)  // everyone may do anything
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)))
      return false;
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Mask & kWriteRights) == 0)
      continue;
    if (!EqualSid(&ace->SidStart, owner))
      return false;
  }
  return true;
}

bool MakePrivateFolder(const std::wstring& path) {
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                            descriptor.GetAddressOf(), nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
  // Made meanwhile by another process: it is checked like any folder that was there.
  return CreateDirectoryW(path.c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool PreparePrivateFolder(const std::wstring& base, const std::wstring& relative) {
  if (base.empty() || relative.empty())
    return false;
  std::wstring windowsPath = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos)
      end = relative.size();
    const std::wstring_view component(relative.data() + start, end - start);
    if (!IsUsableComponent(component))
      return false;
    windowsPath.append(L"\\").append(component);
    if (IsLink(windowsPath))
      return false;
    if (GetFileAttributesW(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !MakePrivateFolder(windowsPath))
      return false;
    if (IsLink(windowsPath) || !IsPrivateFolder(windowsPath))
      return false;
    start = end + 1;
  }
  return true;
}

void RemovePlantedEntry(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link to a folder is removed as a folder on Windows, and as a file name here.
    if (!DeleteFileW(path.c_str()))
      RemoveDirectoryW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return;
  // Opened for no data, on the name itself: nothing is read, and no link is followed.
  ScopedKernelHandle file(
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (file && GetFileInformationByHandle(file.Get(), &information) &&
      information.nNumberOfLinks > 1) {
    file.Reset();
    DeleteFileW(path.c_str());
  }
}

bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace kvlog::detail
