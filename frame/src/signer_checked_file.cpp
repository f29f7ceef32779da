#include "frame/signer_checked_file.h"

#include <mutex>

#include "frame/signer_check.h"
#include "plat/module_file.h"
#include "signer_reading.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::wstring&)>& Hook() {
  static std::function<void(const std::wstring&)> hook;
  return hook;
}

void RunHook(const std::wstring& path) {
  std::function<void(const std::wstring&)> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = Hook();
  }
  if (hook)
    hook(path);
}

}  // namespace

SignerCheckedFile::SignerCheckedFile(const std::wstring& path, SignerTest accept) {
  if (path.empty() || !signer::CheckedPath(path.c_str(), &path_)) {
    error_ = path.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  handle_.Attach(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_) {
    error_ = GetLastError();
    return;
  }
  signer::SignatureRecord record;
  const bool verified = VerifyOpenFileSignature(handle_.Get(), record.get());
  const bool accepted =
      verified && (accept != nullptr ? accept(record->subject) : IsKOVOSignerName(record->subject));
  if (!accepted) {
    error_ = record->status != 0 ? record->status : static_cast<DWORD>(kTrustNoSignature);
    return;
  }
  trusted_ = true;
  RunHook(path_);
}

HMODULE SignerCheckedFile::Load() const {
  if (!trusted_) {
    SetLastError(error_);
    return nullptr;
  }
  return plat::LoadLibraryFromOpenFile(handle_.Get());
}

bool SignerCheckedFile::Start(const wchar_t* arguments, DWORD flags, const wchar_t* folder,
                              PROCESS_INFORMATION* process) const {
  if (!trusted_) {
    SetLastError(error_);
    return false;
  }
  std::wstring commandLine = L"\"" + path_ + L"\"";
  if (arguments != nullptr && arguments[0] != L'\0')
    commandLine += L" " + std::wstring(arguments);
  return plat::CreateProcessFromOpenFile(handle_.Get(), commandLine.data(), flags, nullptr, folder,
                                         process) != FALSE;
}

bool SignerCheckedFile::StartDetached(const wchar_t* arguments, DWORD flags) const {
  PROCESS_INFORMATION process{};
  if (!Start(arguments, flags, nullptr, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void SetSignerCheckedFileHookForTesting(std::function<void(const std::wstring& path)> hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}
