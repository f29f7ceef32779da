#include "helper_libraries.h"

#include <mutex>

#include "frame/base_zhf_plugin.h"
#include "win32.h"

namespace {

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

template <typename Function>
void Resolve(HMODULE module, const char* name, Function* entry) {
  *entry = module != nullptr ? ProcAs<Function>(GetProcAddress(module, name)) : nullptr;
}

// Steps 2 to 4 for one library: found, signed by the maker, loaded once.
bool CheckAndLoad(BaseZHFPlugin& plugin, const std::wstring& path, HMODULE* module) {
  if (!FileExists(path)) {
    plugin.Log(3, L"Can not find %s", path.c_str());
    return false;
  }
  if (!plugin.IsKOVOSignature(path.c_str())) {
    plugin.Log(1, L"%s - Digital signature lost", path.c_str());
    return false;
  }
  if (*module == nullptr)
    *module = LoadLibraryW(path.c_str());
  return true;
}

void FreeModule(HMODULE* module) {
  if (*module != nullptr)
    FreeLibrary(*module);
  *module = nullptr;
}

}  // namespace

HelperLibraries::Use::Use(const HelperLibraries& libraries)
    : m_lock(libraries.m_inFlight),
      m_entries(libraries.m_validCheck ? &libraries.m_entries : nullptr) {}

HelperLibraries::~HelperLibraries() {
  Free();
}

bool HelperLibraries::Load(BaseZHFPlugin& plugin, const std::wstring& baseFolder) {
  std::unique_lock<std::shared_mutex> exclusive(m_inFlight);
  m_encryptDllPath = baseFolder + L"ReRavuvorUdurer.dll";
  m_biDllPath = baseFolder + L"UsageInsightPlugin\\KovoBusinessIntelligenceCPPLib.dll";
  m_sqlDllPath = baseFolder + L"UsageInsightPlugin\\KvSQLHelper.dll";

  if (!CheckAndLoad(plugin, m_encryptDllPath, &m_encryptModule))
    return false;
  Resolve(m_encryptModule, "EncryptAES", &m_entries.EncryptAES);
  Resolve(m_encryptModule, "DecryptAES", &m_entries.DecryptAES);
  if (m_entries.EncryptAES == nullptr || m_entries.DecryptAES == nullptr) {
    plugin.Log(2, L"Can not get functions from %s", m_encryptDllPath.c_str());
    return false;
  }

  if (!CheckAndLoad(plugin, m_biDllPath, &m_biModule))
    return false;
  Resolve(m_biModule, "Init_C", &m_entries.Init_C);
  Resolve(m_biModule, "BIUploadFromFiles", &m_entries.BIUploadFromFiles);
  Resolve(m_biModule, "QueryWinVersion", &m_entries.QueryWinVersion);
  Resolve(m_biModule, "BISendEvent_W", &m_entries.BISendEvent_W);
  if (m_entries.BIUploadFromFiles == nullptr) {
    plugin.Log(2, L"Can not get functions from %s", m_biDllPath.c_str());
    return false;
  }

  if (!CheckAndLoad(plugin, m_sqlDllPath, &m_sqlModule))
    return false;
  Resolve(m_sqlModule, "KVSQL_DirectSQL", &m_entries.KVSQL_DirectSQL);
  if (m_entries.KVSQL_DirectSQL == nullptr) {
    plugin.Log(5, L"Can not get functions from %s", m_sqlDllPath.c_str());
    return false;
  }
  m_validCheck = true;
  return true;
}

void HelperLibraries::Free() {
  // A host thread may be inside KVSQL_DirectSQL or BISendEvent_W: the exclusive lock waits for
  // it, and no new call starts once m_validCheck is clear.
  std::unique_lock<std::shared_mutex> exclusive(m_inFlight);
  m_validCheck = false;
  m_entries = HelperEntries();
  FreeModule(&m_encryptModule);
  FreeModule(&m_biModule);
  FreeModule(&m_sqlModule);
}

bool HelperLibraries::Valid() const {
  std::shared_lock<std::shared_mutex> shared(m_inFlight);
  return m_validCheck;
}

std::wstring HostProgramFolder() {
  wchar_t path[MAX_PATH] = {0};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L'\\');
  folder.erase(slash == std::wstring::npos ? 0 : slash + 1);
  if (folder.empty() || folder.back() != L'\\')
    folder += L'\\';
  return folder;
}
