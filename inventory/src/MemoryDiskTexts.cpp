/*
 * Turns parallel lists of hardware facts into quoted text: JSON for memory modules and SSDs, and a
 * plain joined list for disk sizes. Entries belong together by index, so the caller must pass
 * lists gathered in the same order. Numeric entries go through LeadingNumber, then through the
 * name tables or FormatByteSize. The two fact functions return the bare word NULL, without quotes,
 * when there is nothing to report.
 */
#include "MemoryDiskTexts.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "SourceText.h"

namespace inventory {
namespace {

using Json = nlohmann::ordered_json;

// Compact, in the order the members were added; bytes that are not UTF-8 are replaced rather than
// failing the whole text.
std::string Quoted(const Json& json) {
  return "'" + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "'";
}

// A list that is too short reads as empty text, which LeadingNumber turns into 0.
std::string Entry(const TextList& list, size_t i) {
  return i < list.size() ? list[i] : std::string();
}

}  // namespace

// The largest unit that fits is chosen and the result rounded to a whole number: 512110190592
// bytes is 476.94 GB and gives "477 GB", or "477" without the unit.
std::string FormatByteSize(double bytes, bool withUnit) {
  double number = bytes;
  const char* unit = " bytes";
  if (bytes >= 1073741824.0) {
    number = bytes / 1073741824.0;
    unit = " GB";
  } else if (bytes >= 1048576.0) {
    number = bytes / 1048576.0;
    unit = " MB";
  } else if (bytes >= 1024.0) {
    number = bytes / 1024.0;
    unit = " KB";
  }
  char text[260];
  std::snprintf(text, sizeof text, "%.0f", number);
  return withUnit ? text + std::string(unit) : std::string(text);
}

std::string MemoryTypeName(uint64_t code) {
  switch (code) {
    case 20:
      return "DDR";
    case 21:
      return "DDR2";
    case 24:
      return "DDR3";
    case 26:
      return "DDR4";
    case 34:
      return "DDR5";
    default:
      return std::to_string(code);
  }
}

std::string MediaTypeName(uint64_t code) {
  switch (code) {
    case 0:
      return "Unspecified";
    case 3:
      return "HDD";
    case 4:
      return "SSD";
    case 5:
      return "SCM";
    default:
      return std::to_string(code);
  }
}

std::string DramFactText(const TextList& clock, const TextList& capacity, const TextList& type,
                         const TextList& maker) {
  if (type.empty() && clock.empty())
    return "NULL";
  Json text = Json::object();
  // Type and clock describe the first module only, even when the modules differ.
  text["DDR_type"] = type.empty() ? std::string() : MemoryTypeName(LeadingNumber(type.front()));
  text["Dram_freq"] = clock.empty() ? std::string() : clock.front();
  Json modules = Json::array();
  // Makers and capacities that do not pair up are not guessed at: no module is listed.
  if (capacity.size() == maker.size() && !capacity.empty()) {
    // The type list also limits the count: two capacities with one type list one module, and with
    // no types the array stays empty.
    const size_t count = std::min(type.size(), capacity.size());
    for (size_t i = 0; i < count; ++i) {
      Json module = Json::object();
      module["manufacturer"] = maker[i];
      module["size"] = FormatByteSize(static_cast<double>(LeadingNumber(capacity[i])), false);
      modules.push_back(std::move(module));
    }
  }
  text["Dram_separate_info"] = std::move(modules);
  return Quoted(text);
}

std::string DiskFactText(const TextList& names, const TextList& sizes, const TextList& media,
                         const TextList& models, const TextList& modes) {
  if (models.empty())
    return "NULL";
  Json body = Json::array();
  // A drive entry without a transfer mode leaves the lists of unequal length: only the pairs that
  // both lists hold are read.
  const size_t paired = std::min(models.size(), modes.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // A missing media entry becomes code 0, "Unspecified", so that disk is left out.
    const std::string kind = MediaTypeName(LeadingNumber(Entry(media, i)));
    if (kind != "SSD")
      continue;
    std::string bandwidth;
    // The modes of all drives whose model equals this disk's name are appended without a
    // separator; with no match the text stays empty.
    for (size_t j = 0; j < paired; ++j)
      if (models[j] == names[i])
        bandwidth += modes[j];
    Json disk = Json::object();
    disk["Storage_interface"] = kind;
    disk["Storage_capacity"] =
        FormatByteSize(static_cast<double>(LeadingNumber(Entry(sizes, i))), false);
    disk["Storage_bandwidth"] = bandwidth;
    body.push_back(std::move(disk));
  }
  if (body.empty())
    return "NULL";
  return Quoted(body);
}

std::string DiskSizeText(const TextList& sizes) {
  std::string joined;
  // Sizes "512110190592" and "1000204886016" give '477 GB,932 GB'.
  for (size_t i = 0; i < sizes.size(); ++i)
    joined += (i ? "," : "") + FormatByteSize(static_cast<double>(LeadingNumber(sizes[i])), true);
  return "'" + joined + "'";
}

}  // namespace inventory
