// The lines of an INI profile file and the Windows rules for finding and changing its entries.
// Lines that are not looked at (comments, blank lines, text outside sections) are kept as they
// are, so a change touches only the line it is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class ProfileDocument {
 public:
  // Reads "\r\n" and "\n" line ends alike.
  static ProfileDocument Parse(std::wstring_view text);
  // Every line ended by "\r\n".
  std::wstring Serialize() const;

  // The value of the first such key in the first such section, blanks around it dropped and one
  // pair of matching enclosing quotes (double or single) removed.
  std::optional<std::wstring> ReadValue(std::wstring_view section, std::wstring_view key) const;
  // Names in file order, each once; a name that appears again in another case is the same name.
  std::vector<std::wstring> SectionNames() const;
  std::vector<std::wstring> KeyNames(std::wstring_view section) const;

  // Each answers whether the document changed. A new key goes after the last line of its
  // section, a new section at the end of the document.
  bool SetValue(std::wstring_view section, std::wstring_view key, std::wstring_view value);
  bool DeleteKey(std::wstring_view section, std::wstring_view key);
  bool DeleteSection(std::wstring_view section);

 private:
  // The line of the section header, or npos.
  size_t FindSection(std::wstring_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, std::wstring_view key) const;

  std::vector<std::wstring> lines_;
};

// Blanks (spaces and tabs) dropped at both ends.
std::wstring_view TrimBlanks(std::wstring_view text);
std::wstring_view TrimTrailingBlanks(std::wstring_view text);

}  // namespace plat
