/*
 * Turns the "files" object into a list of Windows paths with the exact bytes for each.
 * ParseFilesSection checks each path and asks ContentOf for the bytes, which come from inline
 * text, converted if asked, or from ReadBesideDescription. Nothing is written here; the first
 * fault throws, so a caller gets the whole list or none of it.
 */
#include "files_section.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "failure.h"
#include "plat/text.h"
#include "windows_names.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadBesideDescription(const std::string& relative, const std::string& folder,
                                  const std::string& where) {
  if (folder.empty())
    throw Failure(where + ": \"from\" needs a description read from a folder");
  fs::path path(relative);
  if (relative.empty() || path.is_absolute())
    throw Failure(where + ": \"from\" must be a path relative to the description's folder");
  // Any ".." part is refused, even one that would stay inside the folder, such as `a/../b`.
  for (const fs::path& part : path) {
    if (part == "..")
      throw Failure(where + ": \"from\" must stay in the description's folder");
  }
  fs::path full = fs::path(folder) / path;
  std::error_code error;
  if (!fs::is_regular_file(full, error))
    throw Failure(where + ": \"from\" file " + full.string() + " does not exist");
  std::ifstream in(full, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file puts `content`, not `in`, into a failed state, so it passes here and gives empty
  // content.
  if (!in)
    throw Failure(where + ": cannot read " + full.string());
  return content.str();
}

std::string Utf16WithByteOrderMark(const std::string& utf8) {
  // The mark goes first: "A" becomes the bytes FF FE 41 00.
  return std::string("\xFF\xFE", 2) + plat::ToUtf16LE(plat::FromUtf8(utf8));
}

std::string ContentOf(const json& given, const std::string& folder, const std::string& where) {
  if (given.is_string())
    return given.get<std::string>();
  if (!given.is_object())
    throw Failure(where + " must be a text or an object with \"text\" or \"from\"");
  std::string encoding = "utf-8";
  bool hasText = false, hasFrom = false;
  // Each member's type is checked before its name, so the get<std::string>() calls further down
  // can rely on texts.
  for (const auto& [member, value] : given.items()) {
    if (!value.is_string())
      throw Failure(where + ": \"" + member + "\" must be a text");
    if (member == "text") {
      hasText = true;
    } else if (member == "from") {
      hasFrom = true;
    } else if (member == "encoding") {
      encoding = value.get<std::string>();
    } else {
      throw Failure(where + ": unknown member \"" + member + "\"");
    }
  }
  // Equal flags mean that both members are there or neither is.
  if (hasText == hasFrom)
    throw Failure(where + " needs exactly one of \"text\" and \"from\"");
  if (encoding != "utf-8" && encoding != "utf-16le")
    throw Failure(where + ": \"encoding\" must be \"utf-8\" or \"utf-16le\"");
  if (hasFrom) {
    // The member's presence counts, not its value: even "utf-8", the default, is refused beside
    // "from".
    if (given.contains("encoding"))
      throw Failure(where + ": \"encoding\" applies to \"text\" only; \"from\" copies bytes");
    return ReadBesideDescription(given["from"].get<std::string>(), folder, where);
  }
  std::string text = given["text"].get<std::string>();
  return encoding == "utf-16le" ? Utf16WithByteOrderMark(text) : text;
}

}  // namespace

std::vector<PlacedFile> ParseFilesSection(const json& section,
                                          const std::string& descriptionFolder) {
  if (!section.is_object())
    throw Failure("\"files\" must be an object of Windows paths (\"C:\\\\...\")");
  std::vector<PlacedFile> files;
  for (const auto& [path, given] : section.items()) {
    // Opens the error messages of the calls below, so that a fault names its entry.
    std::string where = "file \"" + path + "\"";
    PlacedFile file;
    file.windowsPath = CheckedDrivePath(path, where);
    file.content = ContentOf(given, descriptionFolder, where);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace kvmachine
