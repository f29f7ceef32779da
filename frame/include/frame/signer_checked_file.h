// A file that is opened once, has its signer checked through that open handle, and is then loaded
// or started from the same handle: a check by name followed by a load or start by name could see
// two different files, and the second one would run unchecked.
#pragma once

#include <functional>
#include <string>

#include "win32/owners.h"
#include "win32/process.h"
#include "win32/types.h"

class SignerCheckedFile {
 public:
  // Takes the signer's subject name (null when the signature gave none); true to accept it.
  using SignerTest = bool (*)(const wchar_t* subject);

  // Opens `path` (a Windows path of at most 259 characters after an optional leading "\??\") and
  // checks that its signature is trusted and that `accept` takes its signer; the maker's names
  // when `accept` is null. The file stays open, shared for reading only, until destruction.
  explicit SignerCheckedFile(const std::wstring& path, SignerTest accept = nullptr);
  SignerCheckedFile(const SignerCheckedFile&) = delete;
  SignerCheckedFile& operator=(const SignerCheckedFile&) = delete;

  bool trusted() const { return trusted_; }
  // Why the file is not trusted: ERROR_INVALID_PARAMETER (empty path), ERROR_FILENAME_EXCED_RANGE
  // (too long), the open's error, or the trust result (TRUST_E_NOSIGNATURE for a trusted
  // signature of a signer that `accept` refused). 0 when trusted.
  DWORD error() const { return error_; }
  // The path that was opened (without the "\??\" prefix).
  const std::wstring& path() const { return path_; }

  // The checked file loaded as a module, freed by FreeLibrary as any other. Null with the last
  // error set when the file was not trusted, or when its name no longer names the opened file
  // (ERROR_FILE_NOT_FOUND): then nothing is loaded.
  HMODULE Load() const;
  // Starts the checked file. Its command line is the quoted path, then a space and `arguments`
  // when they are not empty; nothing in them can choose what runs. `flags` and `folder` (null:
  // the caller's) mean what they mean to CreateProcessW; the caller closes both handles of
  // `process`. False with the last error set when the file was not trusted, or when its name no
  // longer names the opened file: then nothing starts.
  bool Start(const wchar_t* arguments, DWORD flags, const wchar_t* folder,
             PROCESS_INFORMATION* process) const;
  // Start without a folder, with both handles closed at once, for a program left to run alone.
  bool StartDetached(const wchar_t* arguments, DWORD flags) const;

 private:
  std::wstring path_;
  ScopedKernelHandle handle_;
  DWORD error_ = 0;
  bool trusted_ = false;
};

// For tests: called on the checking thread with the path of every file that has just passed its
// check, before its owner can load or start it, so that a test can put another file in its place
// at the worst moment. An empty function removes the hook.
void SetSignerCheckedFileHookForTesting(std::function<void(const std::wstring& path)> hook);
