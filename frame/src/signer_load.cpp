// The signer check and the load of a helper library as one step, on one open file: a check by
// path followed by a load by path could see two different files.
#include "frame/signer_check.h"
#include "plat/module_file.h"
#include "signer_reading.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace {

class OpenFile {
 public:
  explicit OpenFile(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenFile() {
    if (valid())
      CloseHandle(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

HMODULE LoadKOVOSignedLibrary(const wchar_t* path) {
  std::wstring checked;
  if (path == nullptr || !signer::CheckedPath(path, &checked)) {
    SetLastError(path != nullptr && path[0] != L'\0' ? ERROR_FILENAME_EXCED_RANGE
                                                     : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  OpenFile file(checked);
  if (!file.valid())
    return nullptr;  // CreateFileW's error stays
  signer::SignatureRecord record;
  if (!VerifyOpenFileSignature(file.get(), record.get()) || !IsKOVOSignerName(record->subject)) {
    SetLastError(static_cast<DWORD>(
        record->status != 0 ? record->status : static_cast<uint32_t>(kTrustNoSignature)));
    return nullptr;
  }
  return plat::LoadLibraryFromOpenFile(file.get());
}
