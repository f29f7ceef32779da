// The upload pass: every copy in the Upload folder goes to the telemetry upload client, a copy the
// client is done with is removed, and the client's answer for the last copy sets the next pass.
#include <string>
#include <vector>

#include "BigDataUploader/UploadManager.h"
#include "database_check.h"
#include "frame/ansi_text.h"
#include "frame/zhf_identities.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "upload_rules.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

constexpr const wchar_t* kOverrideKey = L"SOFTWARE\\KOVO\\RURuvOziz";
constexpr DWORD kTestServerPort = 8443;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// True when the file is gone afterwards, whoever removed it.
bool Remove(const std::wstring& path) {
  DeleteFileW(path.c_str());
  return !Exists(path);
}

// The plain files of the folder, in the order the file system lists them.
std::vector<std::wstring> FolderFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

bool ReadDebugValue(HKEY key, DWORD* value) {
  DWORD type = 0;
  DWORD size = sizeof(*value);
  return RegQueryValueExW(key, L"Upload_Debug_Server", nullptr, &type,
                          reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof(*value);
}

}  // namespace

// 0 when neither key holds a readable switch: then no upload is made.
DWORD CZHFPluginSample::UploadDebugSwitch(bool* readable) {
  HKEY first = nullptr;
  HKEY second = nullptr;
  const bool firstOpened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath1.c_str(), 0,
                                         KEY_READ, &first) == ERROR_SUCCESS;
  const bool secondOpened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath2.c_str(), 0,
                                          KEY_READ, &second) == ERROR_SUCCESS;
  DWORD value = 0;
  *readable = false;
  if (firstOpened) {
    *readable = ReadDebugValue(first, &value);
    Log(6, L"[UploadDB_V2] openSuccess1 == 0");
  } else if (secondOpened) {
    *readable = ReadDebugValue(second, &value);
    Log(6, L"[UploadDB_V2] openSuccess2 == 0");
  }
  if (firstOpened)
    RegCloseKey(first);
  if (secondOpened)
    RegCloseKey(second);
  return *readable ? value : 0;
}

void CZHFPluginSample::UploadDB_V2() {
  Log(6, L"[UploadDB_V2] Begin");
  if (usage::InspectPath(m_uploadFolder) != usage::PathKind::Directory) {
    Log(6, L"[UploadDB_V2] Upload folder not exist");
    Log(6, L"[UploadDB_V2] End");
    return;
  }
  Log(6, L"[UploadDB_V2] Upload folder exist");
  UpdateRegistryUploadServer();

  int32_t shift = 0;
  for (const std::wstring& name : FolderFiles(m_uploadFolder)) {
    if (!CheckScheme(AnsiOfWide(name))) {
      Log(6, L"[UploadDB_V2] Check db name failed, file name = %s", name.c_str());
      continue;
    }
    const std::wstring path = m_uploadFolder + L"\\" + name;
    if (path.size() >= MAX_PATH)
      continue;

    // A file the encryption helper recognises as its own is an oversized copy meant for the log
    // courier, never for this client.
    const std::wstring scratch = path + L".decrypt";
    bool decrypted = false;
    {
      HelperLibraries::Use helpers(m_helpers);
      if (helpers)
        decrypted = helpers->DecryptAES(path.c_str(), scratch.c_str());
      else
        Log(6, L"[UploadDB_V2] m_validCheck = false");
    }
    Log(6, L"[UploadDB_V2] Check valid Decrypt for uploadFilePath %s: %s", path.c_str(),
        LowerBool(decrypted));
    // A failed decryption may still leave a partial plain text behind.
    if (!decrypted && Exists(scratch))
      Remove(scratch);
    if (decrypted) {
      for (const std::wstring* file : {&scratch, &path})
        Log(6,
            Remove(*file) ? L"[UploadDB_V2] remove uploaded db success: %s"
                          : L"[UploadDB_V2] remove uploaded db failed: %s",
            file->c_str());
      continue;
    }

    if (!CheckDBData(*this, path, true)) {
      Log(6, L"[UploadDB_V2] Check db data failed, remove this db, db name = %s", name.c_str());
      Log(6,
          Remove(path) ? L"[UploadDB_V2] Remove check failed db success: %s"
                       : L"[UploadDB_V2] Remove check failed db failed: %s",
          path.c_str());
      continue;
    }
    Log(6, L"[UploadDB_V2] Check db data success, db name = %s", name.c_str());

    bool readable = false;
    const DWORD debug = UploadDebugSwitch(&readable);
    int32_t result = 0;
    if (readable) {
      result = UploadDataV2(name, path, debug != 0);
      Log(6, debug != 0 ? L"[UploadDB_V2] upload db to debug server"
                        : L"[UploadDB_V2] upload db to release server");
    }
    const UploadOutcome outcome = UploadOutcomeOf(result);
    shift = outcome.shiftSeconds;
    Log(6, L"[UploadDB_V2] Upload result = %d, removeUploadDB = %d, shiftTime = %d", result,
        outcome.removeCopy ? 1 : 0, shift);
    if (outcome.removeCopy)
      Log(6,
          Remove(path) ? L"[UploadDB_V2] Remove uploaded db success: %s"
                       : L"[UploadDB_V2] Remove uploaded db failed: %s",
          path.c_str());

    const std::wstring text = UploadTextPathOf(path);
    if (Exists(text)) {
      Log(6, L"[UploadDB_V2] Uploaded txt exist, try remove");
      Log(6,
          Remove(text) ? L"[UploadDB_V2] Remove uploaded txt success: %s"
                       : L"[UploadDB_V2] Remove uploaded txt failed: %s",
          text.c_str());
    } else {
      Log(6, L"[UploadDB_V2] Uploaded txt not exist");
    }
  }

  const int64_t next = usage::UnixNow() + shift;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Log(6, L"[UploadDB_V2] Update registry upload timer failed");
  } else {
    const DWORD timer = static_cast<DWORD>(next & 0xFFFFFFFF);
    RegSetValueExW(key, L"Upload_Timer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timer),
                   sizeof(timer));
    usage::FlushKey(key);
    RegCloseKey(key);
    Log(6,
        L"[UploadDB_V2] Update registry upload timer success, shift time = %d, next upload "
        L"time = %d",
        shift, static_cast<int>(timer));
  }
  Log(6, L"[UploadDB_V2] End");
}

void CZHFPluginSample::PrepareUploadOverride(bool debug) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOverrideKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    Log(6, L"[UploadDataV2] Open RURuvOziz key success");
  } else {
    Log(6, L"[UploadDataV2] Open RURuvOziz key failed");
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kOverrideKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      Log(6, L"[UploadDataV2] Creat RURuvOziz key failed");
      return;
    }
    Log(6, L"[UploadDataV2] Creat RURuvOziz key success");
  }
  Log(6, L"[UploadDataV2] Check onDeveloperMode : %d", debug ? 1 : 0);
  if (debug) {
    const std::wstring& testServer = m_config.m_testUploadServer;
    wchar_t url[256] = {0};
    DWORD size = sizeof(url) - sizeof(wchar_t);
    DWORD type = 0;
    const bool urlRead = RegQueryValueExW(key, L"BGSERVER_URL", nullptr, &type,
                                          reinterpret_cast<BYTE*>(url), &size) == ERROR_SUCCESS &&
                         type == REG_SZ;
    if (urlRead && testServer == url) {
      Log(6, L"[UploadDataV2] BGSERVER_URL exist");
    } else {
      const DWORD bytes = static_cast<DWORD>((testServer.size() + 1) * sizeof(wchar_t));
      Log(6,
          RegSetValueExW(key, L"BGSERVER_URL", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(testServer.c_str()), bytes) == ERROR_SUCCESS
              ? L"[UploadDataV2] setting BGSERVER_URL success"
              : L"[UploadDataV2] setting BGSERVER_URL failed");
    }
    DWORD port = 0;
    size = sizeof(port);
    const bool portRead =
        RegQueryValueExW(key, L"BGSERVER_PORT", nullptr, &type, reinterpret_cast<BYTE*>(&port),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD;
    if (portRead && port == kTestServerPort) {
      Log(6, L"[UploadDataV2] BGSERVER_PORT exist");
    } else {
      port = kTestServerPort;
      Log(6, RegSetValueExW(key, L"BGSERVER_PORT", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&port), sizeof(port)) == ERROR_SUCCESS
                 ? L"[UploadDataV2] setting BGSERVER_PORT success"
                 : L"[UploadDataV2] setting BGSERVER_PORT failed");
    }
  } else {
    const LSTATUS url = RegDeleteValueW(key, L"BGSERVER_URL");
    Log(6, url == ERROR_SUCCESS || url == ERROR_FILE_NOT_FOUND
               ? L"[UploadDataV2] deleting BGSERVER_URL reg success"
               : L"[UploadDataV2] deleting BGSERVER_URL reg failed");
    const LSTATUS port = RegDeleteValueW(key, L"BGSERVER_PORT");
    Log(6, port == ERROR_SUCCESS || port == ERROR_FILE_NOT_FOUND
               ? L"[UploadDataV2] deleting BGSERVER_PORT reg success"
               : L"[UploadDataV2] deleting BGSERVER_PORT reg failed");
  }
  usage::FlushKey(key);
  RegCloseKey(key);
}

int32_t CZHFPluginSample::UploadDataV2(const std::wstring& fileName, const std::wstring& path,
                                       bool debug) {
  Log(6, L"[UploadDataV2] Begin");
  // Without a test server a debug upload would go wherever the override last pointed, or to the
  // production servers: the copy waits instead.
  if (debug && m_config.m_testUploadServer.empty()) {
    Log(2, L"[UploadDataV2] no test upload server is configured, the copy is kept");
    Log(6, L"[UploadDataV2] End");
    return 0;
  }
  PrepareUploadOverride(debug);

  std::wstring geo;
  HRESULT sent = S_OK;
  if (UserInfoFromSession(&geo, nullptr, &sent)) {
    Log(6, L"[UploadDataV2] Get Geo by usersession success");
  } else {
    Log(6, L"[UploadDataV2] Get Geo by usersession failed, Result:0%08x",
        static_cast<unsigned>(sent));
    geo.clear();
  }

  const std::string narrowGeo = AnsiOfWide(geo);
  const std::string narrowPath = AnsiOfWide(path);
  const std::string narrowName = AnsiOfWide(fileName);
  const int32_t result = BigDataUploader::UploadManager::GetInstance()->DoUploadJob(
      narrowName.c_str(), narrowPath.c_str(), narrowGeo.c_str());
  Log(6, L"[UploadDataV2] DoUploadJob Result: %d", result);
  Log(6, L"[UploadDataV2] End");
  return result;
}
