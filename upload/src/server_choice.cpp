#include "server_choice.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "client_settings.h"
#include "event_trace.h"
#include "http_client.h"
#include "https_transport.h"

#if __has_include("win32/services.h")
#define TELEMETRYLINK_HAS_SERVICE_MANAGER 1
#endif

namespace telemetrylink {

// The order matters, because the senders pick entries by number: 4 to 7 are the V2 forms of 0 to
// 3. The two finish paths end in a slash since the file's id is appended to them. uploadTXT
// indexes the table with its pathIndex unchecked, so callers must pass 0 to 7.
const char* const uploadApiPaths[8] = {
    "/api/FS/inituploadfile",   "/api/FS/uploadfilechunk",   "/api/FS/finishupload/",
    "/api/FS/upload",           "/api/FS/V2/inituploadfile", "/api/FS/V2/uploadfilechunk",
    "/api/FS/V2/finishupload/", "/api/FS/V2/upload",
};

namespace {

constexpr wchar_t kServerKey[] = L"SOFTWARE\\KOVO\\RURuvOziz";
constexpr char kErrorReadReg[] = "ERROR_READREG";

// The comparison is exact, so a production host written in other letter case or with a trailing
// slash counts as a custom server and gets its port from the registry.
bool IsProduction(const std::string& server, const ClientSettings& settings) {
  return server == settings.globalServer || server == settings.chinaServer;
}

bool Answered(const std::string& reply) {
  return !reply.empty() && reply != "error";
}

// The fields that a reply is read for are checked here, so a malformed reply ends the job as an
// exception, never as a wrong offset or path.
nlohmann::json Parse(const std::string& reply) {
  // Raw line breaks and tabs are not allowed inside JSON strings, so they become blanks before
  // parsing. Text that still is not JSON makes parse throw by itself; the test below covers valid
  // JSON of the wrong shape.
  nlohmann::json parsed = nlohmann::json::parse(sanitizeReply(reply));
  if (!parsed.is_object() || !parsed.contains("status") || !parsed.at("status").is_string())
    throw std::runtime_error("the server's reply has no status text");
  return parsed;
}

// Parse returns nothing but objects, so a caller can tell this number from a real reply by its
// JSON type.
nlohmann::json NoReply() {
  return nlohmann::json(0);
}

std::string Post(const std::string& host, const std::string& path, const std::string& body) {
  return HttpSSLPost(host, static_cast<uint16_t>(kProductionPort), path, body, 2);
}

}  // namespace

int64_t machineTimeSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  // FILETIME counts steps of 100 nanoseconds since 1601, so ten million of them make a second. The
  // subtracted constant is the number of seconds from 1601 to 1970: 116,444,736,000,000,000 ticks
  // give exactly 0.
  return static_cast<int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

std::string sanitizeReply(std::string reply) {
  for (char& c : reply) {
    if (c == '\r' || c == '\n' || c == '\b' || c == '\f' || c == '\t')
      c = ' ';
  }
  return reply;
}

std::string readRegistryString(HKEY root, const std::wstring& keyPath, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kErrorReadReg;
  DWORD type = 0;
  DWORD size = 0;
  std::string result = kErrorReadReg;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size <= 4096) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = size;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      // The value must fit 510 bytes of UTF-16 with its NUL, as the 512-byte buffer allows.
      if ((plat::Utf16Length(text) + 1) * 2 <= 510)
        result = wideToUtf8(text);
    }
  }
  RegCloseKey(key);
  return result;
}

// The fallback is the global production host, so a machine without this value takes the production
// route with its region checks. A value that exists but is empty is returned as it is and does not
// trigger the fallback.
std::string getBGServerURL() {
  traceVerbose("getBGServerURL start");
  const std::string value = readRegistryString(HKEY_LOCAL_MACHINE, kServerKey, L"BGSERVER_URL");
  const std::string server = value == kErrorReadReg ? LoadClientSettings().globalServer : value;
  traceVerbose("getBGServerURL :%s", server.c_str());
  return server;
}

// Upload and finishUpload compare the result with "TXT" exactly; any other text selects the paths
// without V2.
std::string getBGServerUploadType() {
  traceVerbose("getBGServerUploadType start");
  const std::string value =
      readRegistryString(HKEY_LOCAL_MACHINE, kServerKey, L"BGSERVER_UPLOADTYPE");
  if (value == kErrorReadReg) {
    traceVerbose("getBGServerUploadType : TXT");
    return "TXT";
  }
  traceVerbose("getBGServerUploadType :%s", value.c_str());
  return value;
}

// A missing value or one of another type gives 0, which WinHTTP takes as the default port of the
// scheme, 443 for HTTPS.
uint32_t getBGServerPort() {
  traceVerbose("getBGServerPort start");
  DWORD port = 0;
  DWORD size = sizeof(port);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kServerKey, L"BGSERVER_PORT", RRF_RT_REG_DWORD, nullptr,
                   &port, &size) != ERROR_SUCCESS)
    port = 0;
  traceVerbose("getBGServerPort :%u", port);
  return port;
}

CdnRecord readCdnResult() {
  CdnRecord record;
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kServerKey, L"CdnResult", RRF_RT_REG_DWORD, nullptr, &code,
                   &size) != ERROR_SUCCESS)
    code = 0;
  ULONGLONG time = 0;
  // The first query has overwritten size with the 4 bytes of the code, so it must be set to 8
  // again for the 64-bit time.
  size = sizeof(time);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kServerKey, L"CdnResultRecordTime", RRF_RT_REG_QWORD,
                   nullptr, &time, &size) != ERROR_SUCCESS)
    time = 0;
  const int64_t now = machineTimeSeconds();
  const auto recorded = static_cast<int64_t>(time);
  record.code = code;
  // A record from the future, as after the clock was set back, counts as expired. An age of 86,399
  // seconds is still valid and 86,400 is not. A missing time was read as 0, which makes the age
  // the whole span since 1970 and so expires the record.
  record.expired = now < recorded || now - recorded > kRecordLifetimeSeconds - 1;
  if (record.expired)
    traceCritical("Record time is expired. Record [%llu]  Now [%lld]  Expiry [%ld]\n",
                  static_cast<unsigned long long>(time), static_cast<long long>(now),
                  static_cast<LONG>(kRecordLifetimeSeconds));
  return record;
}

// Writes the code first and the time second. If the first write fails the second is not tried, so
// the old pair stays as it was. The exception does not leave the function; uploadTXT ignores the
// result, so a failed write costs no more than the record.
bool writeCdnResult(DWORD code) {
  const auto now = static_cast<ULONGLONG>(machineTimeSeconds());
  try {
    LSTATUS status =
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, L"CdnResult", REG_DWORD, &code, 4);
    if (status != ERROR_SUCCESS)
      throw RegistryError("Cannot set DWORD to registry", static_cast<DWORD>(status));
    status =
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, L"CdnResultRecordTime", REG_QWORD, &now, 8);
    if (status != ERROR_SUCCESS)
      throw RegistryError("Cannot set DWORD64 to registry", static_cast<DWORD>(status));
  } catch (const RegistryError& e) {
    traceCritical("ERROR: Failed to write registry [%hs]. Error code=%08x\n", e.what(), e.code);
    return false;
  }
  return true;
}

// "CN" decides at once, and the user's own Windows region setting is consulted only for "Unknown".
// Any other text, an empty one included, is a plain no.
bool isCNGeo(const std::string& geo) {
  if (geo == "CN")
    return true;
  if (geo == "Unknown")
    return readRegistryString(HKEY_CURRENT_USER, L"Control Panel\\International\\Geo", L"Nation") ==
           "45";
  return false;
}

bool CheckIsCNTimeZone() {
  const std::string zone = readRegistryString(
      HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation",
      L"TimeZoneKeyName");
  traceVerbose("[Utility][CheckIsCNTimeZone] timeZoneKeyName is: %s", zone.c_str());
  // An unreadable zone arrives here as "ERROR_READREG" and so compares as not China.
  return zone == "China Standard Time";
}

// Writes *on only when it returns true, so the caller must give it a starting value. Any start
// type other than disabled counts as on, a manual start included; whether the service is running
// is not asked.
bool isTimeZoneAutoUpdateOn(bool* on) {
#ifdef TELEMETRYLINK_HAS_SERVICE_MANAGER
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    traceCritical("ERROR: Failed to open service control manager. Error code=0x%08lx",
                  GetLastError());
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, L"tzautoupdate", SERVICE_QUERY_CONFIG);
  // The manager handle is needed only to open the service. An open service handle stays valid
  // without it, so closing it here covers both outcomes of the open.
  CloseServiceHandle(manager);
  if (service == nullptr) {
    traceCritical("ERROR: Failed to get handle of service [%s]. Error code=0x%08lx", "tzautoupdate",
                  GetLastError());
    return false;
  }
  DWORD needed = 0;
  bool ok = false;
  // The call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and to report the
  // size needed. Only a different error is a real failure.
  if (!QueryServiceConfigW(service, nullptr, 0, &needed) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    traceCritical("ERROR: Failed to query configuration of service [%s]. Error code=0x%08lx",
                  "tzautoupdate", GetLastError());
  } else {
    // The configuration is larger than its structure, because the strings it points to are stored
    // in the same buffer behind it.
    std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
      traceCritical("ERROR: Failed to query configuration of service [%s]. Error code=0x%08lx",
                    "tzautoupdate", GetLastError());
    } else {
      *on = config->dwStartType != SERVICE_DISABLED;
      ok = true;
    }
  }
  CloseServiceHandle(service);
  return ok;
#else
  // Without a service manager the check fails quietly towards "off".
  (void)on;
  traceCritical("ERROR: Failed to open service control manager. Error code=0x%08lx",
                static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  return false;
#endif
}

// A site counts as accessible once any response headers arrive, whatever the status, so a 404 or a
// redirect is still true. The redirect target is written only for a 302 with a non-empty Location;
// otherwise the caller's string keeps its value.
bool accessUrl(const std::string& url, std::string* redirectTarget) {
  kovo::winhttp::HttpClient client;
  client.SetTimeouts(30'000, 30'000, 30'000);
  // Following redirects is switched off so that the 302 itself comes back with its Location, which
  // uploadTXT needs to see.
  client.SetOption(WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  kovo::winhttp::HttpResponse response;
  const ULONGLONG started = GetTickCount64();
  client.Get(utf8ToWide(url), response,
             L"Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n");
  const auto elapsed = static_cast<long long>(GetTickCount64() - started);
  if (response.rawHeaders.empty()) {
    traceCritical("Can't access url: %s, %lld(ms), timeout=%d(s)\r\n", url.c_str(), elapsed,
                  30'000);
    return false;
  }
  traceVerbose("Can access url: %s, %lld(ms), timeout=%d(s)\r\n", url.c_str(), elapsed, 30'000);
  traceVerbose("http_status_code_num = %s", wideToUtf8(response.statusCode).c_str());
  const auto location = response.headers.find(L"Location");
  if (response.statusCode == L"302" && location != response.headers.end() &&
      !location->second.empty()) {
    const std::string target = wideToUtf8(location->second);
    std::cout << "URL redirects to [" << target << "]\r\n" << std::flush;
    traceVerbose("URL redirects to [%s]\r\n", target.c_str());
    if (redirectTarget != nullptr)
      *redirectTarget = target;
  }
  return true;
}

bool isUrlReachable(const std::string& url) {
  return accessUrl(url, nullptr);
}

namespace BigData {

nlohmann::json uploadTXT(const std::string& textName, int64_t size, const std::string& data,
                         const std::string& checksum, int pathIndex, const std::string& geo) {
  nlohmann::json body = {{"checksum", checksum}, {"filename", textName}, {"filesize", size}};
  // The key is left out for empty data, so the server sees no "filechunk" at all and not an empty
  // one.
  if (!data.empty())
    body["filechunk"] = data;
  // Keys in byte order, no blanks, UTF-8 unescaped; a name that is not UTF-8 throws (job: 999).
  const std::string text = body.dump();
  const std::string path = uploadApiPaths[pathIndex];
  const ClientSettings settings = LoadClientSettings();
  const std::string server = getBGServerURL();
  if (!IsProduction(server, settings)) {
    const std::string reply =
        HttpSSLPost(server, static_cast<uint16_t>(getBGServerPort()), path, text, 2);
    if (!Answered(reply)) {
      traceVerbose("[BigData][uploadTXT] ERROR CONNECTIONLESS");
      return NoReply();
    }
    traceVerbose("[BigData][uploadTXT] UPLOAD SUCCESS");
    return Parse(reply);
  }
  const CdnRecord record = readCdnResult();
  if (!record.expired) {
    traceCritical("%s -> Action refer to previous record [0x%x]", "FileStatusController::UploadTXT",
                  record.code);
    std::string reply;
    // These are the codes that a successful request leaves behind: 2, 4 and 9 for the China host,
    // 3 for the global one. Any other code sends nothing here, leaves the reply empty and falls
    // through to the full checks, as does a recorded host that no longer answers. An earlier
    // failure therefore never blocks a new attempt.
    if (record.code == 2 || record.code == 4 || record.code == 9)
      reply = Post(settings.chinaServer, path, text);
    else if (record.code == 3)
      reply = Post(settings.globalServer, path, text);
    if (Answered(reply)) {
      traceVerbose("[BigData][uploadTXT] UPLOAD SUCCESS");
      return Parse(reply);
    }
    traceVerbose("[BigData][uploadTXT] ERROR CONNECTIONLESS");
  }
  traceCritical("%s -> Start process to determine if user is in CN domain",
                "FileStatusController::UploadTXT");
  const bool region = isCNGeo(geo);
  const bool zone = CheckIsCNTimeZone();
  // Each route to the China host passes its own pair of codes, so the record shows which route was
  // taken and whether it worked. The success code is written before the reply is parsed, so it
  // stands even if Parse throws.
  auto china = [&](DWORD success, DWORD failure) -> nlohmann::json {
    const std::string reply = Post(settings.chinaServer, path, text);
    if (!Answered(reply)) {
      traceVerbose("[BigData][uploadTXT] ERROR CONNECTIONLESS");
      writeCdnResult(failure);
      return NoReply();
    }
    writeCdnResult(success);
    traceVerbose("[BigData][uploadTXT] UPLOAD SUCCESS");
    return Parse(reply);
  };
  // Region and time zone must agree to skip the global host. With just one of them, the global
  // host is tried first.
  if (region && zone)
    return china(2, 0xE02);
  const std::string global = Post(settings.globalServer, path, text);
  if (global != "error") {
    writeCdnResult(3);
    traceVerbose("[BigData][uploadTXT] UPLOAD SUCCESS");
    // An empty answer is an answer of the global host, but no reply to read.
    return global.empty() ? NoReply() : Parse(global);
  }
  // Must start as false: the query leaves it alone when it fails, and its return value is not
  // used, so a failure counts as "off".
  bool autoUpdate = false;
  isTimeZoneAutoUpdateOn(&autoUpdate);
  // With automatic updating on, the zone settles the matter without any site being contacted: a
  // China zone leads to the China host, another one ends with code 5.
  if (autoUpdate) {
    if (zone)
      return china(4, 0xE04);
    writeCdnResult(5);
    return NoReply();
  }
  if (!zone) {
    writeCdnResult(6);
    return NoReply();
  }
  // Stays empty unless the site answers with a 302, and an empty target has no "zh-cn" in it, so
  // an unreachable site also ends with code 7.
  std::string target;
  accessUrl(settings.globalSite, &target);
  if (target.find("zh-cn") == std::string::npos) {
    writeCdnResult(7);
    return NoReply();
  }
  // Any answer from this site, even an error status, speaks against the China host and ends with
  // code 8.
  if (isUrlReachable(settings.blockedSite)) {
    writeCdnResult(8);
    return NoReply();
  }
  // Reached, for example, with geo "US", a China zone, automatic updating off, a redirect to a
  // "zh-cn" address and the last site silent. If the host answers, code 9 is stored, and calls
  // within the next day go straight to it.
  return china(9, 0xE09);
}

nlohmann::json Upload(const std::string& fileuuid, std::string chunkData,
                      const std::string& chunkChecksum, bool china) {
  // Hex digits, base64 and a checked identifier need no escaping: joined directly they are the
  // same bytes that the JSON writer gives, without its pass over a megabyte of text. The body is
  // built in the chunk's own text, so only one copy of the chunk is held while it is sent.
  std::string& text = chunkData;
  text.reserve(text.size() + chunkChecksum.size() + fileuuid.size() + 48);
  text.insert(0, "{\"checksum\":\"" + chunkChecksum + "\",\"filechunk\":\"");
  text.append("\",\"fileuuid\":\"").append(fileuuid).append("\"}");
  const ClientSettings settings = LoadClientSettings();
  const std::string server = getBGServerURL();
  std::string reply;
  const bool custom = !IsProduction(server, settings);
  if (custom) {
    const bool txt = getBGServerUploadType() == "TXT";
    reply = HttpSSLPost(server, static_cast<uint16_t>(getBGServerPort()),
                        txt ? uploadApiPaths[5] : uploadApiPaths[1], text, txt ? 2 : 1);
  } else {
    reply = Post(china ? settings.chinaServer : settings.globalServer, uploadApiPaths[5], text);
  }
  if (!Answered(reply)) {
    traceVerbose("[BigData][Upload] ERROR CONNECTIONLESS");
    return NoReply();
  }
  traceVerbose("[BigData][Upload] UPLOAD SUCCESS");
  if (custom)
    traceVerbose("%s", reply.c_str());
  return Parse(reply);
}

// The id is appended to the path as it is, without escaping, so it must already be valid in a URL.
// Unlike Upload, this request sends the credential to a custom server of any type, because
// HttpSSLGet has one fixed header type.
nlohmann::json finishUpload(const std::string& fileuuid, bool china) {
  const ClientSettings settings = LoadClientSettings();
  const std::string server = getBGServerURL();
  std::string reply;
  if (!IsProduction(server, settings)) {
    const bool txt = getBGServerUploadType() == "TXT";
    reply = HttpSSLGet(server, static_cast<uint16_t>(getBGServerPort()),
                       std::string(txt ? uploadApiPaths[6] : uploadApiPaths[2]) + fileuuid);
  } else {
    reply = HttpSSLGet(china ? settings.chinaServer : settings.globalServer,
                       static_cast<uint16_t>(kProductionPort),
                       std::string(uploadApiPaths[6]) + fileuuid);
  }
  if (!Answered(reply)) {
    traceVerbose("[BigData][Upload] ERROR CONNECTIONLESS");
    return NoReply();
  }
  traceVerbose("[BigData][Upload] UPLOAD SUCCESS");
  return Parse(reply);
}

}  // namespace BigData
}  // namespace telemetrylink
