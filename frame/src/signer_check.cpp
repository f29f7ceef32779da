// The trust verification under the signer check: WinVerifyTrust without user interface, with
// revocation of the whole chain from cached data only, then the signer's details.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/signer_check.h"
#include "signer_reading.h"
#include "win32/files.h"
#include "win32/wintrust.h"

namespace {

LONG VerifyTrust(const wchar_t* path, HANDLE file) {
  // One of path and file is null: the caller names the file either by its path or by an open
  // handle.
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path;
  fileInfo.hFile = file;
  fileInfo.pgKnownSubject = nullptr;

  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &fileInfo;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  trust.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE in place of a window tells WinVerifyTrust that there is no interactive
  // user.
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  // The verify action leaves state allocated behind the trust structure; a second call with the
  // same structure releases it. Its result is dropped, so the verdict stays that of the first
  // call.
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  return result;
}

// The whole file through the handle, from its start. The buffer is not zero-filled first: each
// byte is read into it before it is used, and a module is megabytes.
bool ReadWholeOpenFile(HANDLE file, std::unique_ptr<BYTE[]>* bytes, size_t* size) {
  LARGE_INTEGER length{};
  LARGE_INTEGER start{};
  if (!GetFileSizeEx(file, &length) || length.QuadPart < 0 || length.QuadPart > (1ll << 30) ||
      !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return false;
  const size_t wanted = static_cast<size_t>(length.QuadPart);
  bytes->reset(new BYTE[wanted == 0 ? 1 : wanted]);
  size_t done = 0;
  while (done < wanted) {
    DWORD read = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(wanted - done, 1u << 20));
    if (!ReadFile(file, bytes->get() + done, piece, &read, nullptr))
      return false;
    if (read == 0)
      break;
    done += read;
  }
  *size = done;
  return true;
}

}  // namespace

namespace signer {

wchar_t* HeapText(std::wstring_view text) {
  // Empty text gives null, so a field that is empty and one that is missing look the same to the
  // caller.
  if (text.empty() || text.size() > kLongestText)
    return nullptr;
  // calloc zeroes the extra character, which ends the string. The caller owns the block;
  // FreeSignatureInfo releases those kept in a record.
  auto* copy = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
  if (copy != nullptr)
    std::wmemcpy(copy, text.data(), text.size());
  return copy;
}

bool CheckedPath(const wchar_t* path, std::wstring* checked) {
  std::wstring_view given(path);
  constexpr std::wstring_view kNtPrefix = L"\\??\\";
  if (given.size() >= kNtPrefix.size()) {
    bool prefixed = true;
    for (size_t i = 0; i < kNtPrefix.size(); ++i)
      prefixed = prefixed && given[i] == kNtPrefix[i];  // no letters: case cannot differ
    if (prefixed)
      given.remove_prefix(kNtPrefix.size());
  }
  if (given.empty() || given.size() > kLongestText)
    return false;
  checked->assign(given);
  return true;
}

}  // namespace signer

bool VerifyFileSignature(const wchar_t* path, SignatureInfo* info) {
  if (path == nullptr || info == nullptr)
    return false;
  // Overwrites text pointers without freeing them, so a record in use must go through
  // FreeSignatureInfo before it is passed in again.
  std::memset(info, 0, sizeof *info);
  if (path[0] == L'\0')
    return false;
  std::wstring checked;
  if (!signer::CheckedPath(path, &checked)) {
    // CheckedPath also refuses a bare prefix with nothing after it; the length test gives the
    // status to overlong paths only.
    if (std::wcslen(path) > signer::kLongestText)
      info->status = static_cast<uint32_t>(kSignerPathTooLong);
    return false;
  }
  const LONG result = VerifyTrust(checked.c_str(), nullptr);
  if (result != 0) {
    info->status = static_cast<uint32_t>(result);
    return false;
  }
  return GetSignerInfo(checked.c_str(), info);
}

bool GetSignerInfo(const wchar_t* path, SignatureInfo* info) {
  if (path == nullptr || info == nullptr)
    return false;
  // Reads details without verifying trust, and does not clear the record first: a direct caller
  // has to pass a zeroed one, or old values remain where the file has none.
  return signer::ReadSignerDetails(CERT_QUERY_OBJECT_FILE, path, info);
}

bool VerifyOpenFileSignature(HANDLE file, SignatureInfo* info) {
  if (info == nullptr)
    return false;
  std::memset(info, 0, sizeof *info);
  if (file == nullptr || file == INVALID_HANDLE_VALUE)
    return false;
  const LONG result = VerifyTrust(nullptr, file);
  if (result != 0) {
    info->status = static_cast<uint32_t>(result);
    return false;
  }
  std::unique_ptr<BYTE[]> bytes;
  size_t size = 0;
  if (!ReadWholeOpenFile(file, &bytes, &size))
    return false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), bytes.get()};
  return signer::ReadSignerDetails(CERT_QUERY_OBJECT_BLOB, &blob, info);
}

void FreeSignatureInfo(SignatureInfo* info) {
  if (info == nullptr)
    return;
  wchar_t** texts[] = {&info->subject,       &info->subjectEmail,      &info->subjectUrl,
                       &info->issuer,        &info->issuerDisplayName, &info->programName,
                       &info->publisherLink, &info->moreInfoLink,      &info->serial,
                       &info->signingTime};
  for (wchar_t** text : texts) {
    // free accepts null, so a partly filled record is fine, and the reset pointers make a second
    // call harmless. The status is kept.
    std::free(*text);
    *text = nullptr;
  }
}
