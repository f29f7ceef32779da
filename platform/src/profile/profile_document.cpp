/*
 * Holds the text of an INI profile as a list of lines and answers or edits it by section and key.
 * Parse cuts the text into lines, the lookups and edits work on those lines, and Serialize joins
 * them again. Nothing parsed is kept: ParseLine classifies a line anew when it is looked at, so an
 * edit has no index to keep in step. Lookups ignore case and take the first match, so a repeated
 * section or key further down stays hidden behind the first.
 */
#include "profile_document.h"

#include "plat/text.h"

namespace plat {
namespace {

// The largest size_t, which no line index reaches. Callers test for it before going on, as kNone +
// 1 wraps to 0 and would start a search at the top of the document.
constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

enum class LineKind { kOther, kSection, kKey };

// The views point into the line that was parsed, so they hold only until that string is changed or
// erased.
struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::wstring_view name;
  std::wstring_view value;
};

// "  Port = 80 " gives kKey with "Port" and "80", while "; note", "Port" and "= 80" all stay
// kOther.
ParsedLine ParseLine(std::wstring_view line) {
  ParsedLine parsed;
  std::wstring_view text = TrimBlanks(line);
  if (text.empty() || text.front() == L';')
    return parsed;
  if (text.front() == L'[') {
    std::wstring_view::size_type close = text.find(L']');
    parsed.kind = LineKind::kSection;
    // A header without its closing bracket still counts: for "[Main" the count is npos and the
    // name runs to the end of the line. In "[Main] x" the text after the bracket is ignored.
    parsed.name = TrimBlanks(text.substr(1, close == std::wstring_view::npos ? close : close - 1));
    return parsed;
  }
  // The first equals sign splits the line, so "a=b=c" is the key "a" with the value "b=c".
  std::wstring_view::size_type equals = text.find(L'=');
  if (equals == std::wstring_view::npos)
    return parsed;
  parsed.name = TrimBlanks(text.substr(0, equals));
  if (parsed.name.empty())
    return parsed;
  parsed.kind = LineKind::kKey;
  parsed.value = TrimBlanks(text.substr(equals + 1));
  return parsed;
}

// The size check keeps a lone quote from being taken as both ends. One pair goes at most, and
// quotes that do not match stay.
std::wstring DropEnclosingQuotes(std::wstring_view value) {
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::wstring(value);
}

void AddOnce(std::vector<std::wstring>* names, std::wstring_view name) {
  for (const std::wstring& known : *names)
    if (EqualsNoCase(known, name))
      return;
  names->emplace_back(name);
}

std::wstring KeyLine(std::wstring_view key, std::wstring_view value) {
  std::wstring line(key);
  line += L'=';
  line += value;
  return line;
}

}  // namespace

std::wstring_view TrimBlanks(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  return TrimTrailingBlanks(text);
}

std::wstring_view TrimTrailingBlanks(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

ProfileDocument ProfileDocument::Parse(std::wstring_view text) {
  ProfileDocument document;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos)
      end = text.size();
    std::wstring_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r')
      line.remove_suffix(1);
    document.lines_.emplace_back(line);
    // Steps over the line feed. A final line end therefore adds no empty line: "a\n" gives one
    // line, "a\n\n" gives two.
    start = end + 1;
  }
  return document;
}

std::wstring ProfileDocument::Serialize() const {
  std::wstring text;
  for (const std::wstring& line : lines_) {
    text += line;
    text += L"\r\n";
  }
  return text;
}

size_t ProfileDocument::FindSection(std::wstring_view section) const {
  std::wstring_view wanted = TrimBlanks(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    ParsedLine parsed = ParseLine(lines_[i]);
    if (parsed.kind == LineKind::kSection && EqualsNoCase(parsed.name, wanted))
      return i;
  }
  return kNone;
}

// Stops at the next header of whatever name, or at lines_.size() for the last section. `header`
// must be a real line index.
size_t ProfileDocument::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && ParseLine(lines_[i]).kind != LineKind::kSection)
    ++i;
  return i;
}

size_t ProfileDocument::FindKey(size_t header, std::wstring_view key) const {
  std::wstring_view wanted = TrimBlanks(key);
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    ParsedLine parsed = ParseLine(lines_[i]);
    if (parsed.kind == LineKind::kKey && EqualsNoCase(parsed.name, wanted))
      return i;
  }
  return kNone;
}

// A missing section or key gives nullopt, whereas a key with nothing after its equals sign gives
// an empty string.
std::optional<std::wstring> ProfileDocument::ReadValue(std::wstring_view section,
                                                       std::wstring_view key) const {
  size_t header = FindSection(section);
  if (header == kNone)
    return std::nullopt;
  size_t line = FindKey(header, key);
  if (line == kNone)
    return std::nullopt;
  return DropEnclosingQuotes(ParseLine(lines_[line]).value);
}

std::vector<std::wstring> ProfileDocument::SectionNames() const {
  std::vector<std::wstring> names;
  for (const std::wstring& line : lines_) {
    ParsedLine parsed = ParseLine(line);
    // Every header counts, a repeated one too, as the file lists them.
    if (parsed.kind == LineKind::kSection)
      names.emplace_back(parsed.name);
  }
  return names;
}

std::vector<std::wstring> ProfileDocument::KeyNames(std::wstring_view section) const {
  std::vector<std::wstring> names;
  size_t header = FindSection(section);
  if (header == kNone)
    return names;
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    ParsedLine parsed = ParseLine(lines_[i]);
    if (parsed.kind == LineKind::kKey)
      AddOnce(&names, parsed.name);
  }
  return names;
}

bool ProfileDocument::SetValue(std::wstring_view section, std::wstring_view key,
                               std::wstring_view value) {
  std::wstring_view keyName = TrimBlanks(key);
  std::wstring_view newValue = TrimBlanks(value);
  size_t header = FindSection(section);
  if (header == kNone) {
    lines_.push_back(L"[" + std::wstring(TrimBlanks(section)) + L"]");
    lines_.push_back(KeyLine(keyName, newValue));
    return true;
  }
  size_t line = FindKey(header, keyName);
  if (line != kNone) {
    // The key keeps the spelling that the file gave it.
    std::wstring replaced = KeyLine(ParseLine(lines_[line]).name, newValue);
    // The whole line is compared, not just the value: setting "80" on "Port = 80" rewrites it as
    // "Port=80" and counts as a change.
    if (replaced == lines_[line])
      return false;
    lines_[line] = std::move(replaced);
    return true;
  }
  // The new key goes after the last line that is not blank, so the empty lines before the next
  // header stay there. With the header at 4, a key at 5, a blank at 6 and the next header at 7, it
  // is inserted at 6.
  size_t insertAt = header + 1;
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i)
    if (!TrimBlanks(lines_[i]).empty())
      insertAt = i + 1;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), KeyLine(keyName, newValue));
  return true;
}

bool ProfileDocument::DeleteKey(std::wstring_view section, std::wstring_view key) {
  size_t header = FindSection(section);
  if (header == kNone)
    return false;
  size_t line = FindKey(header, key);
  if (line == kNone)
    return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

// Takes the header and all lines up to the next one, comments included. A later section of the
// same name is then the one that lookups find.
bool ProfileDocument::DeleteSection(std::wstring_view section) {
  size_t header = FindSection(section);
  if (header == kNone)
    return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
  return true;
}

}  // namespace plat
