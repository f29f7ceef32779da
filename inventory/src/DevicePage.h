// The local device service's page: the request to 127.0.0.1 on the port that the service keeps in
// the registry, the check of its answer and the reader of the drive entries it lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace inventory {

// A larger answer is no page of this service; it is refused rather than read on.
constexpr size_t kLargestDevicePage = 1u << 20;

// HTTPPort of HKLM "SOFTWARE\WOW6432Node\KOVO\BrisvelDevice": its leading digits, 1042 when the
// value is missing or outside 1..65535.
unsigned DevicePagePort();
// The page's body; empty when the service cannot be reached, answers another status than 200,
// answers more than kLargestDevicePage bytes or breaks off.
std::string getDevicePageRequest();
// Whether the body is JSON with the members the run reads, of the kinds it reads them as:
// diskInfoData.profiles with a decimal ssd_count text and, when there is a drive member, drive
// entries that are objects whose model and transfer_mode are texts. `reason` says what is not.
bool DevicePageUsable(const std::string& body, std::string* reason);
// Appends the texts of `key` in the page's drive entries to `values`.
void getInfobyJson(const std::string& body, const char* key, std::vector<std::string>* values);

}  // namespace inventory
