#include "DevicePage.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "FileLog.h"
#include "SourceText.h"
#include "win32.h"

namespace inventory {
namespace {

using nlohmann::json;

constexpr unsigned kDefaultPort = 1042;
constexpr const wchar_t kAgent[] = L"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0)";
constexpr const wchar_t kPage[] =
    L"api/1/type/8/model/E7C8DA76-C9B9-4297-8681-DD878330AFE7/initialize/8888";
constexpr const char* kRequestName = "getDevicePageRequest";
constexpr const char* kJsonName = "getInfobyJson";
// A drive count of more digits is no count of this service (and would not fit an int).
constexpr size_t kLongestCount = 6;

// Accepts one to six digits and nothing else, so a sign or a space fails: "12" passes, "-1" and
// "1000000" do not. DevicePageUsable relies on this when it calls std::stoi without a try block.
bool IsDecimal(const std::string& text) {
  if (text.empty() || text.size() > kLongestCount)
    return false;
  // The cast matters: std::isdigit is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// A missing member passes and only one of the wrong kind is refused: {} is fine, {"model": 5} is
// not. `reason` is written on refusal only.
bool TextMembersOk(const json& drive, std::string* reason) {
  if (!drive.is_object()) {
    *reason = "a drive entry is not an object";
    return false;
  }
  // These are the keys that DiskFactFromSources reads. A further key read through getInfobyJson
  // belongs here too, since a value that is not a string makes that reader throw and stop partway.
  for (const char* key : {"model", "transfer_mode"}) {
    auto member = drive.find(key);
    if (member != drive.end() && !member->is_string()) {
      *reason = std::string("drive member ") + key + " is not a text";
      return false;
    }
  }
  return true;
}

// The drive entries: the drive object itself for fewer than two drives, else its values or
// elements.
std::vector<const json*> DriveEntries(const json& drive, int count) {
  // The pointers lead into the caller's parsed page and are valid only as long as it lives.
  std::vector<const json*> entries;
  // The count only chooses the shape and is not compared with the number of entries found.
  // getInfobyJson makes the same choice at the same limit, so the two must change together.
  if (count < 2) {
    entries.push_back(&drive);
  } else if (drive.is_object() || drive.is_array()) {
    // Iterating an object yields its values, so {"0": {...}, "1": {...}} and [{...}, {...}] both
    // give two entries.
    for (const json& entry : drive)
      entries.push_back(&entry);
  } else {
    entries.push_back(&drive);  // neither: reported as an entry that is not an object
  }
  return entries;
}

}  // namespace

unsigned DevicePagePort() {
  ScopedRegKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice",
                                 0, KEY_QUERY_VALUE, key.GetAddressOf());
  if (status != ERROR_SUCCESS) {
    if (status == ERROR_FILE_NOT_FOUND)
      FileLogPlain("RegOpenKeyEx error = ERROR_FILE_NOT_FOUND");
    else
      FileLogPlain("RegOpenKeyEx error = %lu", static_cast<unsigned long>(status));
    return kDefaultPort;
  }
  // 520 bytes, the last character kept for the terminator.
  wchar_t buffer[260] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  status = RegQueryValueExW(key.Get(), L"HTTPPort", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                            &size);
  key.Reset();
  if (status != ERROR_SUCCESS) {
    FileLogPlain("RegQueryValueEx error %lu", static_cast<unsigned long>(status));
    return kDefaultPort;
  }
  unsigned long port = 0;
  for (const wchar_t* c = buffer; *c >= L'0' && *c <= L'9' && port <= 65535; ++c)
    port = port * 10 + static_cast<unsigned long>(*c - L'0');
  return port >= 1 && port <= 65535 ? static_cast<unsigned>(port) : kDefaultPort;
}

std::string getDevicePageRequest() {
  const unsigned port = DevicePagePort();
  std::string body;
  // The service is on this machine: its request never goes to a proxy. The handles close in the
  // reverse order of opening.
  const ScopedInternetHandle session(WinHttpOpen(
      kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  bool ok = static_cast<bool>(session);
  const ScopedInternetHandle connection(
      ok ? WinHttpConnect(session.Get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)
         : nullptr);
  ok = ok && connection;
  const ScopedInternetHandle request(ok ? WinHttpOpenRequest(connection.Get(), L"GET", kPage,
                                                             nullptr, WINHTTP_NO_REFERER,
                                                             WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                        : nullptr);
  ok = ok && request;
  ok = ok && WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  ok = ok && WinHttpReceiveResponse(request.Get(), nullptr);
  if (!ok) {
    FileLog("Line %d in %s, Error %d has occurred.", 1379, kRequestName,
            static_cast<int>(GetLastError()));
    FileLog("Line %d in %s, return", 1387, kRequestName);
    return std::string();
  }
  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           nullptr, &status, &statusSize, nullptr) ||
      status != 200) {
    FileLog("Line %d in %s, HTTP status %lu, the reply is not used.", 1379, kRequestName,
            static_cast<unsigned long>(status));
    return std::string();
  }
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.Get(), &available)) {
      // A body with a gap is no page: nothing of it is used.
      FileLog("Line %d in %s, Error %u in WinHttpQueryDataAvailable.", 1348, kRequestName,
              static_cast<unsigned>(GetLastError()));
      return std::string();
    }
    if (available == 0)
      break;
    if (available > kLargestDevicePage || body.size() + available > kLargestDevicePage) {
      FileLog("Line %d in %s, The reply is larger than %u bytes, it is not used.", 1364,
              kRequestName, static_cast<unsigned>(kLargestDevicePage));
      return std::string();
    }
    std::string chunk(available + 1, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(request.Get(), chunk.data(), available, &read)) {
      FileLog("Line %d in %s, Error %u in WinHttpReadData.", 1364, kRequestName,
              static_cast<unsigned>(GetLastError()));
      return std::string();
    }
    chunk.resize(std::min<size_t>(read, chunk.find('\0')));
    body += chunk;
    FileLog("Line %d in %s, %s", 1367, kRequestName, chunk.c_str());
  }
  return body;
}

bool DevicePageUsable(const std::string& body, std::string* reason) {
  // With exceptions switched off, malformed text gives a discarded value rather than a throw.
  const json page = json::parse(body, nullptr, false);
  if (page.is_discarded()) {
    *reason = "not well-formed JSON";
    return false;
  }
  const json* profiles = nullptr;
  if (page.is_object()) {
    auto data = page.find("diskInfoData");
    if (data != page.end() && data->is_object()) {
      auto found = data->find("profiles");
      if (found != data->end() && found->is_object())
        profiles = &*found;
    }
  }
  if (profiles == nullptr) {
    *reason = "no diskInfoData.profiles object";
    return false;
  }
  auto count = profiles->find("ssd_count");
  if (count == profiles->end() || !count->is_string() ||
      !IsDecimal(count->get_ref<const std::string&>())) {
    *reason = "ssd_count is not a decimal text";
    return false;
  }
  // A page without a drive member is usable whatever its count says; the reader then appends
  // nothing.
  auto drive = profiles->find("drive");
  if (drive == profiles->end())
    return true;
  const int drives = std::stoi(count->get_ref<const std::string&>());
  for (const json* entry : DriveEntries(*drive, drives))
    if (!TextMembersOk(*entry, reason))
      return false;
  return true;
}

// Catches its own exceptions, so a bad page ends the read early and texts appended before the
// error stay in `values`. An entry without the key adds nothing, so the list can be shorter than
// the number of drives.
void getInfobyJson(const std::string& body, const char* key, std::vector<std::string>* values) {
  if (body.empty()) {
    FileLog("Line %d in %s, stringData == null, return.", 1395, kJsonName);
    return;
  }
  FileLog("Line %d in %s, Start parsing json data", 1400, kJsonName);
  try {
    const json page = json::parse(body);
    const json& profiles = page.at("diskInfoData").at("profiles");
    const std::string& countText = profiles.at("ssd_count").get_ref<const std::string&>();
    size_t used = 0;
    const int count = std::stoi(countText, &used, 10);
    // std::stoi stops quietly at the first character it cannot use: "2x" gives 2 with `used` 1,
    // against a size of 2, and is rejected here.
    if (used != countText.size())
      throw std::invalid_argument("ssd_count is not a number");
    FileLog("Line %d in %s, driveCount = %d", 1405, kJsonName, count);
    auto drive = profiles.find("drive");
    if (drive != profiles.end()) {
      if (count < 2) {
        if (!drive->is_object())
          throw std::invalid_argument("drive is not an object");
        for (auto member = drive->begin(); member != drive->end(); ++member) {
          if (member.key() != key)
            continue;
          values->push_back(member->get<std::string>());
          FileLog("Line %d in %s, %s = %s", 1428, kJsonName, key, values->back().c_str());
        }
      } else {
        for (const json& entry : *drive) {
          if (!entry.is_object())
            throw std::invalid_argument("a drive entry is not an object");
          for (auto member = entry.begin(); member != entry.end(); ++member) {
            if (member.key() != key)
              continue;
            values->push_back(member->get<std::string>());
            FileLog("Line %d in %s, %s = %s", 1415, kJsonName, key, values->back().c_str());
          }
        }
      }
    }
  } catch (const std::exception& error) {
    const std::wstring message = WidenSourceText(error.what());
    FileLog("Line %d in %s, Parsing json data Fail = %ls", 1436, kJsonName, message.c_str());
  }
  FileLog("Line %d in %s, End parsing json data", 1438, kJsonName);
}

}  // namespace inventory
