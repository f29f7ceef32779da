// The three outside helper libraries of the usage plug-in: found beside the host program, loaded
// only after their signer is checked, and freed only when no thread is inside one of them.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>

#include "helper_entries.h"
#include "win32/types.h"

class BaseZHFPlugin;

class HelperLibraries {
 public:
  // A held use of the entry points: while it lives, Free waits. `entries` is null when the
  // libraries are not (or no longer) loaded.
  class Use {
   public:
    explicit Use(const HelperLibraries& libraries);
    const HelperEntries* operator->() const { return m_entries; }
    explicit operator bool() const { return m_entries != nullptr; }

   private:
    std::shared_lock<std::shared_mutex> m_lock;
    const HelperEntries* m_entries;
  };

  HelperLibraries() = default;
  ~HelperLibraries();
  HelperLibraries(const HelperLibraries&) = delete;
  HelperLibraries& operator=(const HelperLibraries&) = delete;

  // Checks and loads the libraries in order from `baseFolder` (ends with "\"), logging through
  // the plug-in; false at the first one that is missing, wrongly signed or incomplete.
  bool Load(BaseZHFPlugin& plugin, const std::wstring& baseFolder);
  // Waits for every Use in flight, then frees the modules and clears the entry points.
  void Free();
  bool Valid() const;

  const std::wstring& EncryptPath() const { return m_encryptDllPath; }
  const std::wstring& BIPath() const { return m_biDllPath; }
  const std::wstring& SQLPath() const { return m_sqlDllPath; }

 private:
  mutable std::shared_mutex m_inFlight;
  HelperEntries m_entries;
  bool m_validCheck = false;
  HMODULE m_encryptModule = nullptr;
  HMODULE m_biModule = nullptr;
  HMODULE m_sqlModule = nullptr;
  std::wstring m_encryptDllPath;
  std::wstring m_biDllPath;
  std::wstring m_sqlDllPath;
};

// The folder of the host program's executable, with a trailing "\".
std::wstring HostProgramFolder();
