/*
 * Turns the JSON text of an install table into InstallEntry records. LoadInstallTable only reads a
 * file and passes its text to ParseInstallTable, so a table from disk and a built-in one meet the
 * same rules. Checking stops at the first fault, so a caller gets all entries in table order or
 * none.
 */
#include "install_table.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "json_error.h"
#include "plat/text.h"
#include "windows_names.h"

namespace kvmachine {
namespace {

using nlohmann::json;

// A missing, non-text or empty member fails alike, so callers never receive an empty string.
std::string TextMember(const json& entry, const char* name, const std::string& where) {
  auto found = entry.find(name);
  if (found == entry.end() || !found->is_string() || found->get<std::string>().empty())
    throw Failure(where + " needs a non-empty text \"" + name + "\"");
  return found->get<std::string>();
}

InstallEntry ParseEntry(const json& given, const std::string& where) {
  if (!given.is_object())
    throw Failure(where + " must be an object");
  // Refusing unknown members reports a misspelt optional one, such as "singer", which would
  // otherwise be ignored silently.
  for (const auto& [member, value] : given.items()) {
    if (member != "file" && member != "to" && member != "kind" && member != "note" &&
        member != "signer")
      throw Failure(where + ": unknown member \"" + member + "\"");
  }
  InstallEntry entry;
  entry.file = TextMember(given, "file", where);
  if (!IsValidWindowsName(plat::FromUtf8(entry.file)))
    throw Failure(where + ": \"file\" must be a bare file name");
  entry.to = CheckedDrivePath(TextMember(given, "to", where), where + " \"to\"");
  entry.kind = TextMember(given, "kind", where);
  if (entry.kind != "deliverable" && entry.kind != "stand-in" && entry.kind != "data")
    throw Failure(where + ": \"kind\" must be \"deliverable\", \"stand-in\" or \"data\"");
  // The note is checked but not kept in the entry.
  if (given.contains("note"))
    TextMember(given, "note", where);
  // Without this member the signer stays empty, which stands for the maker; an explicit empty text
  // is refused.
  if (given.contains("signer"))
    entry.signer = TextMember(given, "signer", where);
  return entry;
}

}  // namespace

std::vector<InstallEntry> ParseInstallTable(const std::string& text, const std::string& origin) {
  json table;
  try {
    table = json::parse(text);
  } catch (const json::parse_error& e) {
    throw Failure(origin + ": not valid JSON: " + JsonErrorText(e));
  }
  if (!table.is_object() || !table.contains("entries") || !table["entries"].is_array())
    throw Failure(origin + ": needs an array \"entries\"");
  std::vector<InstallEntry> entries;
  for (size_t i = 0; i < table["entries"].size(); ++i) {
    const json& given = table["entries"][i];
    // Entries count from 1 for the reader, and the file name is added when there is one:
    // "install-table.json: entry 1 (BoardDesk.dll)".
    std::string where = origin + ": entry " + std::to_string(i + 1);
    if (given.is_object() && given.contains("file") && given["file"].is_string())
      where += " (" + given["file"].get<std::string>() + ")";
    entries.push_back(ParseEntry(given, where));
  }
  return entries;
}

std::vector<InstallEntry> LoadInstallTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Failure("cannot open install table " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw Failure("cannot read install table " + path);
  return ParseInstallTable(text, path);
}

}  // namespace kvmachine
