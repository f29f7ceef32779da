// The signer check and the load of a helper library as one step, on one open file: a check by
// path followed by a load by path could see two different files.
#include "frame/signer_check.h"
#include "plat/module_file.h"
#include "signer_reading.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/owners.h"

HMODULE LoadKOVOSignedLibrary(const wchar_t* path) {
  std::wstring checked;
  if (path == nullptr || !signer::CheckedPath(path, &checked)) {
    SetLastError(path != nullptr && path[0] != L'\0' ? ERROR_FILENAME_EXCED_RANGE
                                                     : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ScopedKernelHandle file(CreateFileW(checked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return nullptr;  // CreateFileW's error stays
  signer::SignatureRecord record;
  if (!VerifyOpenFileSignature(file.Get(), record.get()) || !IsKOVOSignerName(record->subject)) {
    SetLastError(static_cast<DWORD>(
        record->status != 0 ? record->status : static_cast<uint32_t>(kTrustNoSignature)));
    return nullptr;
  }
  return plat::LoadLibraryFromOpenFile(file.Get());
}
