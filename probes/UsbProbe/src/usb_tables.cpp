/*
 * Holds one shared set of tables, with the helpers that cut an instance id into tokens, compare
 * and store tokens within the row limit, and turn USB codes into names.
 */
#include "usb_tables.h"

namespace usbprobe {

LoadTables& TablesOfThisLoad() {
  static LoadTables tables;
  return tables;
}

// Separators are dropped but empty parts are kept: USB\VID_1234&PID_5678 gives "USB", "VID_1234"
// and "PID_5678", a trailing separator adds an empty token, and an empty id gives one empty token.
std::vector<std::wstring> SplitInstanceId(std::wstring_view id) {
  std::vector<std::wstring> tokens;
  std::wstring token;
  for (wchar_t c : id) {
    if (c == L'\\' || c == L'#' || c == L'&') {
      tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  tokens.push_back(std::move(token));
  return tokens;
}

// Eight characters cover "VID_" and its four digits. The comparison is case-sensitive, and a
// shorter token equals only an identical one.
bool SameToken(std::wstring_view a, std::wstring_view b) {
  return a.substr(0, 8) == b.substr(0, 8);
}

bool Contains(const std::vector<std::wstring>& table, std::wstring_view token) {
  for (const std::wstring& entry : table)
    if (SameToken(entry, token))
      return true;
  return false;
}

// Does not look for duplicates, so a caller that wants unique rows asks Contains first. Cutting at
// 99 characters leaves room for a terminator in a 100-character row.
void Record(std::vector<std::wstring>& table, std::wstring_view token) {
  if (table.size() < kTableRows)
    table.emplace_back(token.substr(0, 99));
}

const wchar_t* ClassName(unsigned code) {
  switch (code) {
    case 0:
      return L"Per_Interface";
    case 1:
      return L"Audio";
    case 2:
      return L"Communications/CDC Control";
    case 3:
      return L"HID";
    case 5:
      return L"Physical";
    case 6:
      return L"Image";
    case 7:
      return L"Printer";
    case 8:
      return L"Mass Storage";
    case 9:
      return L"Hub";
    case 10:
      return L"CDC-Data";
    case 11:
      return L"Smart Card";
    case 13:
      return L"Content Security";
    case 14:
      return L"Video";
    case 15:
      return L"Personal Healthcare";
    case 220:
      return L"Diagnostic Device";
    case 224:
      return L"Wireless";
    case 254:
      return L"Application";
    case 255:
      return L"Vendor Spec.";
    default:
      return L"";
  }
}

const wchar_t* ProtocolName(unsigned code) {
  switch (code) {
    case 0:
      return L"None";
    case 1:
      return L"Keyboard";
    case 2:
      return L"Mouse";
    default:
      return L"";
  }
}

}  // namespace usbprobe
