// Packing the live database into the Upload folder (or, when oversized, encrypted to the log
// courier) and starting a fresh one, all under "Global\DBMutex".
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "database_check.h"
#include "database_mutex.h"
#include "file_and_key_reads.h"
#include "frame/signer_checked_file.h"
#include "packaging_rules.h"
#include "plat/text.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

constexpr const wchar_t* kPluginVersion = L"5.9.7.0";

std::wstring TwoDigits(int value) {
  return (value < 10 ? L"0" : L"") + std::to_wstring(value);
}

}  // namespace

bool IsPlainDeviceIdentity(const std::wstring& identity) {
  if (identity.empty() || identity.size() > 64)
    return false;
  for (wchar_t c : identity) {
    const bool hex =
        (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!hex && c != L'-' && c != L'{' && c != L'}')
      return false;
  }
  return true;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    pieces.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

// A folder the service alone may change: a link, a file, another account's folder or one that
// others may write to is made again, never followed.
bool CZHFPluginSample::PrepareServiceFolder(const std::wstring& folder) {
  const usage::PathKind kind = usage::InspectPath(folder);
  if (kind == usage::PathKind::Directory && usage::OwnedBySystemOrAdministrators(folder)) {
    usage::RemoveEveryoneAccess(folder);
    return true;
  }
  if (kind == usage::PathKind::Error)
    return false;
  if (kind != usage::PathKind::Missing && !usage::RemoveTreeNoFollow(folder))
    return false;
  return usage::CreateProtectedDirectory(folder);
}

void CZHFPluginSample::MakePackageTime() {
  Sleep(1000);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  m_packageTime = std::to_wstring(now.wYear) + L"-" + TwoDigits(now.wMonth) + L"-" +
                  TwoDigits(now.wDay) + L"-" + TwoDigits(now.wHour) + L"-" +
                  TwoDigits(now.wMinute) + L"-" + TwoDigits(now.wSecond);
}

void CZHFPluginSample::PackageDBtoUploadFolder() {
  Log(6, L"[PackageDBtoUploadFolder] Begin");
  HelperLibraries::Use helpers(m_helpers);
  DatabaseMutexHold hold(m_hMutex, m_dbMutexTimeout);
  if (!helpers || !hold.Obtained()) {
    Log(6, L"[PackageDBtoUploadFolder] Failed to enter in PackageDBtoUploadFolder, m_hMutex: %d",
        static_cast<int>(hold.WaitResult()));
    Log(6, L"[PackageDBtoUploadFolder] End");
    return;
  }
  Log(6, L"[PackageDBtoUploadFolder] Start to get privacy policy status, m_ppread: %s",
      TitleBool(m_PPRead));
  if (!m_PPRead.load()) {
    Log(6, L"[PackageDBtoUploadFolder] End");
    return;
  }
  if (!CheckDBData(*this, m_dbPath, false)) {
    Log(6, L"[PackageDBtoUploadFolder] Check DB Data Failed, ReCreate DB");
    ReCreateDB();
    Log(6, L"[PackageDBtoUploadFolder] End");
    return;
  }
  Log(6, L"[PackageDBtoUploadFolder] Check DB Data Success");
  MakePackageTime();
  KovoValueSet answer;
  if (QueryNoArgs(L"SystemDeviceUUID", &answer) >= 0)
    m_systemDeviceUUID = answer.GetWString("SystemDeviceUUID");
  // The identity becomes part of a file name: without a plain one no copy is made and the rows
  // stay in the live database for a later packaging.
  if (!IsPlainDeviceIdentity(m_systemDeviceUUID)) {
    Log(2, L"[PackageDBtoUploadFolder] no usable device identity, the database is kept");
    Log(6, L"[PackageDBtoUploadFolder] End");
    return;
  }
  const std::wstring packageName = L"BrisvelSkarn-" + m_packageTime + L"_" + m_systemDeviceUUID +
                                   L"_" + m_schemeVersion + L".db";
  const int64_t length = usage::FileLength(m_dbPath);
  if (static_cast<double>(length) <= limitDBBytes) {
    if (usage::InspectPath(m_uploadFolder) != usage::PathKind::Directory)
      Log(6, L"[PackageDBtoUploadFolder] Upload folder path: %s did not exist, create the folder",
          m_uploadFolder.c_str());
    const std::wstring target = m_uploadFolder + L"\\" + packageName;
    // The copy must be whole before the live database is emptied.
    const bool copied = PrepareServiceFolder(m_uploadFolder) && target.size() < MAX_PATH &&
                        CopyFileW(m_dbPath.c_str(), target.c_str(), FALSE) &&
                        usage::FileLength(target) == length;
    if (!copied) {
      Log(6, L"[PackageDBtoUploadFolder] Copy DB to Upload folder failed");
    } else {
      Log(6, L"[PackageDBtoUploadFolder] Copy DB to Upload folder success");
      ReCreateDB();
    }
  } else {
    Log(6, L"[PackageDBtoUploadFolder] DB size = %d, bigger then limitDBBytes = %d",
        static_cast<int>(length), static_cast<int>(limitDBBytes));
    PackageOversized(packageName, helpers);
    ReCreateDB();
  }
  Log(6, L"[PackageDBtoUploadFolder] End");
}

void CZHFPluginSample::PackageOversized(const std::wstring& packageName,
                                        const HelperLibraries::Use& helpers) {
  wchar_t appData[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, appData);
  m_logPoolPath = std::wstring(appData) + L"\\KOVO\\BRISVEL SKARN Service\\LogPool";
  HKEY key = nullptr;
  wchar_t handed[256] = {0};
  DWORD size = 255 * sizeof(wchar_t);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegQueryValueExW(key, L"LastUploadBlobUQIVersion", nullptr, nullptr,
                     reinterpret_cast<BYTE*>(handed), &size);
    RegCloseKey(key);
  }
  if (std::wstring(handed) == kPluginVersion)
    return;
  if (!PrepareServiceFolder(m_logPoolPath))
    return;
  DeleteFolderFiles(m_logPoolPath);
  const std::wstring target = m_logPoolPath + L"\\" + packageName;
  const bool encrypted =
      target.size() < MAX_PATH && helpers->EncryptAES(m_dbPath.c_str(), target.c_str());
  Log(6, L"[PackageDBtoUploadFolder] encrypt large size file success: %s", LowerBool(encrypted));
  if (!encrypted)
    return;
  Log(6, L"[PackageDBtoUploadFolder] Upload large size file to QYV analysis server");
  const std::wstring courier = HostProgramFolder() + L"UsageInsightPlugin\\LogCourier.exe";
  // Checked and started through one open file: a check by name followed by a start by name could
  // run a file put in its place meanwhile, as the system account. The courier is not waited for.
  const SignerCheckedFile program(courier);
  Log(5, L"Check %s digital signature: %s", L"LogCourier.exe", TitleBool(program.trusted()));
  if (!program.trusted())
    return;
  const bool started = program.StartDetached(nullptr, 0);
  if (!started)
    Log(2, L"[PackageDBtoUploadFolder] LogCourier.exe did not start, error %u",
        static_cast<unsigned>(GetLastError()));
  // Marked as handed over only once the courier has it, so a failed hand-over is tried again.
  if (started && RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"LastUploadBlobUQIVersion", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(kPluginVersion),
                   static_cast<DWORD>((wcslen(kPluginVersion) + 1) * sizeof(wchar_t)));
    usage::FlushKey(key);
    RegCloseKey(key);
  }
}

void CZHFPluginSample::DeleteFolderFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Failed to open directory: %s\n", plat::ToUtf8(folder).c_str());
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    const std::wstring path = folder + L"\\" + name;
    if (_wremove(path.c_str()) != 0)
      std::fprintf(stderr, "Failed to delete file: %s Error: %d\n", plat::ToUtf8(path).c_str(),
                   errno);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

bool CZHFPluginSample::CheckScheme(const std::string& name) {
  const std::wstring shown = NarrowToWide(name);
  const auto illegal = [&](const wchar_t* reason) {
    Log(6, L"[CheckScheme] File %s is %s, reason: %s", shown.c_str(), L"illegal", reason);
    return false;
  };
  const std::vector<std::string> parts = SplitString(name, "_");
  if (parts.size() != 3)
    return illegal(L"file name substr1.size != 3");
  const std::vector<std::string> time = SplitString(parts[0], "-");
  if (time.size() != 7)
    return illegal(L"substr2.size != 7");
  if (time[0] != "BrisvelSkarn")
    return illegal(L"substr2[0] != \"BrisvelSkarn\"");
  const std::vector<std::string> version = SplitString(parts[2], ".");
  if (version.size() != 3)
    return false;
  const std::string scheme = version[0] + "." + version[1];
  if (scheme != m_schemeVersionNarrow) {
    Log(6, L"[CheckScheme] File %s is %s, reason: ver = %s != %s", shown.c_str(), L"illegal",
        NarrowToWide(scheme).c_str(), m_schemeVersion.c_str());
    return false;
  }
  Log(6, L"[CheckScheme] File %s is %s", shown.c_str(), L"legal");
  return true;
}
