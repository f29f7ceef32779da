// What one load of the USB probe records: the tokens of the devices it listed and the vendors
// for which libusb showed a device, with their interface class and protocol names. The tables
// are bounded by the caller's 100 rows; what goes beyond is not recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace usbprobe {

inline constexpr size_t kTableRows = 100;
inline constexpr unsigned kNoCode = 999;

struct LoadTables {
  std::vector<std::wstring> tokens;
  std::vector<std::wstring> vendors;
  std::vector<std::wstring> classNames;
  std::vector<std::wstring> protocolNames;
};

// The tables of this load of the library.
LoadTables& TablesOfThisLoad();

// Parts of a device instance id between "\", "#" and "&".
std::vector<std::wstring> SplitInstanceId(std::wstring_view id);
// Tokens are the same when their first 8 characters are.
bool SameToken(std::wstring_view a, std::wstring_view b);
bool Contains(const std::vector<std::wstring>& table, std::wstring_view token);
// Appends while the table has room.
void Record(std::vector<std::wstring>& table, std::wstring_view token);

// The names of a USB class and of an interface protocol; empty for a code without one.
const wchar_t* ClassName(unsigned code);
const wchar_t* ProtocolName(unsigned code);

}  // namespace usbprobe
