// The user's region and languages as the machine description's host section gives them. A machine
// that names no region is in the United States and speaks "en-US", as a fresh installation.
#include <cstring>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/geo.h"

namespace {

// The numeric code is held as an int, so 036 is stored as 36 and GetGeoInfoW puts the leading zero
// back.
struct Nation {
  GEOID id;
  const char* iso2;
  const char* iso3;
  int number;  // ISO 3166 numeric
  const wchar_t* name;
};

// Both lookups scan from the front and take the first match, so ids and two-letter codes must stay
// unique. The order of the rows does not matter.
constexpr Nation kNations[] = {
    {12, "AU", "AUS", 36, L"Australia"},        {14, "AT", "AUT", 40, L"Austria"},
    {21, "BE", "BEL", 56, L"Belgium"},          {32, "BR", "BRA", 76, L"Brazil"},
    {39, "CA", "CAN", 124, L"Canada"},          {45, "CN", "CHN", 156, L"China"},
    {61, "DK", "DNK", 208, L"Denmark"},         {77, "FI", "FIN", 246, L"Finland"},
    {84, "FR", "FRA", 250, L"France"},          {94, "DE", "DEU", 276, L"Germany"},
    {104, "HK", "HKG", 344, L"Hong Kong SAR"},  {113, "IN", "IND", 356, L"India"},
    {111, "ID", "IDN", 360, L"Indonesia"},      {118, "IT", "ITA", 380, L"Italy"},
    {122, "JP", "JPN", 392, L"Japan"},          {134, "KR", "KOR", 410, L"Korea"},
    {166, "MX", "MEX", 484, L"Mexico"},         {176, "NL", "NLD", 528, L"Netherlands"},
    {177, "NO", "NOR", 578, L"Norway"},         {191, "PL", "POL", 616, L"Poland"},
    {193, "PT", "PRT", 620, L"Portugal"},       {203, "RU", "RUS", 643, L"Russia"},
    {215, "SG", "SGP", 702, L"Singapore"},      {217, "ES", "ESP", 724, L"Spain"},
    {221, "SE", "SWE", 752, L"Sweden"},         {223, "CH", "CHE", 756, L"Switzerland"},
    {227, "TH", "THA", 764, L"Thailand"},       {235, "TR", "TUR", 792, L"Turkey"},
    {237, "TW", "TWN", 158, L"Taiwan"},         {241, "UA", "UKR", 804, L"Ukraine"},
    {242, "GB", "GBR", 826, L"United Kingdom"}, {244, "US", "USA", 840, L"United States"},
    {251, "VN", "VNM", 704, L"Vietnam"},
};

// Hands out a json value of its own, which callers must keep in a variable while they use
// iterators into it. A missing section, or one that is not an object, becomes an empty object, so
// callers can call find on it and get their defaults.
nlohmann::json HostSection() {
  nlohmann::json description = plat::MachineDescription();
  auto host = description.find("host");
  return host != description.end() && host->is_object() ? *host : nlohmann::json::object();
}

const Nation* NationById(GEOID id) {
  for (const Nation& nation : kNations)
    if (nation.id == id)
      return &nation;
  return nullptr;
}

// Case is ignored, but only the two-letter code is compared: "us" finds the United States, "USA"
// finds nothing.
const Nation* NationByCode(const std::string& code) {
  for (const Nation& nation : kNations)
    if (plat::EqualsNoCase(plat::FromUtf8(code), plat::FromUtf8(nation.iso2)))
      return &nation;
  return nullptr;
}

// Sizes count characters including the terminator, so "US" needs 3. Size 0 only asks for the
// length and does not look at the pointer. A buffer that is too small receives nothing, not a cut
// text.
int CopyOut(const std::wstring& text, LPWSTR data, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0)
    return needed;
  if (data == nullptr || size < needed) {
    SetLastError(data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(data, text.c_str(), text.size() + 1);
  return needed;
}

}  // namespace

GEOID GetUserGeoID(GEOCLASS geoClass) {
  if (geoClass != GEOCLASS_NATION)
    return GEOID_NOT_AVAILABLE;
  try {
    nlohmann::json host = HostSection();
    auto region = host.find("region");
    // The id of the United States in the table above, used only when the key is absent. A region
    // of another type, or a code the table lacks, gives GEOID_NOT_AVAILABLE instead of this
    // default.
    if (region == host.end())
      return 244;
    if (!region->is_string())
      return GEOID_NOT_AVAILABLE;
    const Nation* nation = NationByCode(region->get<std::string>());
    return nation != nullptr ? nation->id : GEOID_NOT_AVAILABLE;
  } catch (...) {
    return GEOID_NOT_AVAILABLE;
  }
}

// The language argument is ignored: names come out as the table spells them.
int GetGeoInfoW(GEOID location, GEOTYPE type, LPWSTR data, int size, LANGID) {
  if (size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Nation* nation = NationById(location);
  if (nation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    switch (type) {
      case GEO_NATION:
        return CopyOut(std::to_wstring(nation->id), data, size);
      case GEO_ISO2:
        return CopyOut(plat::FromUtf8(nation->iso2), data, size);
      case GEO_ISO3:
        return CopyOut(plat::FromUtf8(nation->iso3), data, size);
      case GEO_ISO_UN_NUMBER: {
        std::wstring number = std::to_wstring(nation->number);
        // Pads to three digits: 36 becomes "036" and 840 stays as it is. The min keeps the
        // unsigned subtraction from wrapping should a number ever have more than three digits.
        return CopyOut(std::wstring(3 - std::min<size_t>(3, number.size()), L'0') + number, data,
                       size);
      }
      case GEO_FRIENDLYNAME:
      case GEO_OFFICIALNAME:
        return CopyOut(nation->name, data, size);
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// A null buffer asks for the size, whatever *size holds on entry; a real buffer with size 0 is
// rejected as a bad parameter. MUI_LANGUAGE_NAME is the only flag let through.
BOOL GetUserPreferredUILanguages(DWORD flags, ULONG* count, LPWSTR buffer, ULONG* size) {
  if (count == nullptr || size == nullptr || (flags & ~static_cast<DWORD>(MUI_LANGUAGE_NAME)) ||
      (buffer != nullptr && *size == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    nlohmann::json host = HostSection();
    std::vector<std::wstring> languages;
    auto listed = host.find("languages");
    // Only an absent key brings in the default. A value that is not an array, or an array without
    // a usable string, leaves the list empty and the call still succeeds with a count of 0.
    if (listed == host.end()) {
      languages.push_back(L"en-US");
    } else if (listed->is_array()) {
      for (const nlohmann::json& entry : *listed)
        if (entry.is_string() && !entry.get<std::string>().empty())
          languages.push_back(plat::FromUtf8(entry.get<std::string>()));
    }
    std::wstring list;
    // Each name ends in its own null and one more closes the list: "en-US" and "de-DE" take 6 + 6
    // + 1 = 13 characters. An empty list is a single null.
    for (const std::wstring& language : languages)
      list += language + L'\0';
    list += L'\0';
    const ULONG needed = static_cast<ULONG>(list.size());
    *count = static_cast<ULONG>(languages.size());
    // The count is already stored by now, so a size query and a call with a short buffer report it
    // too.
    if (buffer == nullptr) {
      *size = needed;
      return TRUE;
    }
    if (*size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // Copied by length because the list contains nulls; a string copy would stop after the first
    // language.
    std::wmemcpy(buffer, list.data(), list.size());
    *size = needed;
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
