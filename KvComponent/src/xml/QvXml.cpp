#include "QvXml.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "win32.h"

namespace qv {
namespace {

const char kKeyAttribute[] = "key";

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A key that is null or empty is no key.
const char* KeyOrNull(const char* key) {
  return key == nullptr || *key == '\0' ? nullptr : key;
}

// Whether writing a new document at `path` loses nothing: no file is there, or an empty one.
// A file that cannot even be looked at counts as there.
bool IsMissingOrEmptyFile(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &facts)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && facts.nFileSizeHigh == 0 &&
         facts.nFileSizeLow == 0;
}

std::string WindowsErrorText(DWORD error) {
  return "Windows error " + std::to_string(error);
}

// The whole file, its line ends made "\n" as the parser expects them; false when it cannot be
// opened or read.
bool ReadWholeFile(const std::wstring& path, std::string* text) {
  ScopedKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return false;
  std::string bytes;
  char chunk[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), chunk, sizeof(chunk), &read, nullptr))
      return false;
    if (read == 0)
      break;
    bytes.append(chunk, read);
  }
  text->clear();
  text->reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text->push_back(bytes[i]);
    } else {
      text->push_back('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
    }
  }
  return true;
}

// Moves a file that does not load out of the way, to "<name>.damaged" (or ".damaged-2", ...), a
// name that no file has yet, so that nothing earlier kept is replaced. Links are not followed:
// only a plain file of that name is moved.
bool KeepDamagedFile(const std::wstring& path, std::string* keptAs) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return false;
  for (int n = 1; n < 100; ++n) {
    const std::wstring target = path + L".damaged" + (n == 1 ? L"" : L"-" + std::to_wstring(n));
    // Without MOVEFILE_REPLACE_EXISTING the move never takes a name that is there already.
    if (MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      *keptAs = plat::ToUtf8(target.substr(target.find_last_of(L'\\') + 1));
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return false;
  }
  return false;
}

// Writes the document into a new file beside `path`, on the disk before it takes the old
// file's place, so that a failure or a power cut midway leaves the old file whole. A read-only
// file stays read-only.
bool WriteReplacing(const TiXmlDocument& document, const std::wstring& path, std::string* error) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  document.Accept(&printer);
  const std::string& text = printer.Str();

  std::wstring temporary;
  ScopedKernelHandle file;
  for (int n = 0; n < 100 && !file; ++n) {
    temporary =
        path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n) + L".new";
    file.Attach(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS) {
      *error = WindowsErrorText(GetLastError());
      return false;
    }
  }
  if (!file) {
    *error = WindowsErrorText(ERROR_FILE_EXISTS);
    return false;
  }
  DWORD written = 0;
  bool done =
      WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && FlushFileBuffers(file.Get());
  if (!done)
    *error = WindowsErrorText(GetLastError());
  file.Reset();
  const DWORD existing = GetFileAttributesW(path.c_str());
  if (done && existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_READONLY)) {
    done = false;
    *error = WindowsErrorText(GetLastError());
  }
  if (done && !MoveFileExW(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    done = false;
    *error = WindowsErrorText(GetLastError());
  }
  if (!done) {
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temporary.c_str());
  }
  return done;
}

TiXmlText* FirstText(const TiXmlElement* element) {
  if (element == nullptr || element->FirstChild() == nullptr)
    return nullptr;
  return const_cast<TiXmlNode*>(element->FirstChild())->ToText();
}

}  // namespace

bool CheckNoElementNode(const TiXmlElement* element) {
  return element == nullptr || FirstText(element) != nullptr;
}

std::string ToLowerString(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = LowerAscii(c);
  return lower;
}

bool EqualsNoCase(const char* a, const char* b) {
  if (a == b)
    return true;
  if (a == nullptr || b == nullptr)
    return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b))
      return false;
  return *a == *b;
}

QvElement QvElement::FirstChildElement() const {
  if (element_ == nullptr || element_->FirstChild() == nullptr)
    return QvElement();
  return QvElement(element_->FirstChild()->ToElement());
}

QvElement QvElement::NextElement() const {
  if (element_ == nullptr || element_->NextSibling() == nullptr)
    return QvElement();
  return QvElement(element_->NextSibling()->ToElement());
}

QvElement QvElement::FindChild(std::string_view name, const char* key) const {
  if (element_ == nullptr)
    return QvElement();
  const std::string lowerName = ToLowerString(name);
  key = KeyOrNull(key);
  for (TiXmlElement* child = element_->FirstChildElement(lowerName.c_str()); child != nullptr;
       child = child->NextSiblingElement(lowerName.c_str())) {
    if (key == nullptr || EqualsNoCase(child->Attribute(kKeyAttribute), key))
      return QvElement(child);
  }
  return QvElement();
}

QvElement QvElement::FindOrCreateChild(std::string_view name, const char* key, bool create) const {
  if (element_ == nullptr)
    return QvElement();
  const std::string lowerName = ToLowerString(name);
  key = KeyOrNull(key);
  for (TiXmlElement* child = element_->FirstChildElement(lowerName.c_str()); child != nullptr;
       child = child->NextSiblingElement(lowerName.c_str())) {
    if (EqualsNoCase(child->Attribute(kKeyAttribute), key))
      return QvElement(child);
  }
  if (!create)
    return QvElement();
  TiXmlElement created(lowerName.c_str());
  if (key != nullptr)
    created.SetAttribute(kKeyAttribute, key);
  TiXmlNode* appended = element_->InsertEndChild(created);
  return QvElement(appended == nullptr ? nullptr : appended->ToElement());
}

QvElement QvElement::GetValueElement(std::string_view name, const char* key, bool create) const {
  QvElement found = FindOrCreateChild(name, key, create);
  if (found.IsNull())
    return found;
  if (found.element_->FirstChild() == nullptr)
    found.element_->InsertEndChild(TiXmlText(""));
  // Content that starts with an element is a file edited by hand or by another tool: it holds
  // no value, and is neither read nor overwritten.
  return CheckNoElementNode(found.element_) ? found : QvElement();
}

bool QvElement::GetInt(int* out) const {
  const TiXmlText* text = FirstText(element_);
  if (text == nullptr || out == nullptr)
    return false;
  // strtol of a 32-bit long: at most the 32-bit limits.
  long long value = std::strtoll(text->Value(), nullptr, 0);
  if (value > INT_MAX)
    value = INT_MAX;
  if (value < INT_MIN)
    value = INT_MIN;
  *out = static_cast<int>(value);
  return true;
}

bool QvElement::GetChildInt(std::string_view name, const char* key, int* out) const {
  return GetValueElement(name, key, false).GetInt(out);
}

bool QvElement::SetChildInt(std::string_view name, const char* key, int value) const {
  QvElement element = GetValueElement(name, key, true);
  TiXmlText* text = FirstText(element.element_);
  if (text == nullptr)
    return false;
  text->SetValue(std::to_string(value).c_str());
  return true;
}

bool QvElement::GetNameAndKey(std::string* name, std::string* key) const {
  if (element_ == nullptr)
    return false;
  const char* value = element_->Value();
  assert(value != nullptr && "pch");
  if (name != nullptr)
    *name = ToLowerString(value == nullptr ? "" : value);
  if (key != nullptr) {
    const char* attribute = element_->Attribute(kKeyAttribute);
    *key = attribute == nullptr ? std::string() : attribute;
  }
  return true;
}

bool QvElement::GetKeyIndex(int count, int* out) const {
  const char* key = element_ == nullptr ? nullptr : element_->Attribute(kKeyAttribute);
  if (key == nullptr || out == nullptr)
    return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(key, &end, 10);
  if (end == key || *end != '\0' || errno == ERANGE || value < 0 || value >= count)
    return false;
  *out = static_cast<int>(value);
  return true;
}

QvConfigFile::QvConfigFile() = default;

QvConfigFile::~QvConfigFile() {
  Close();
}

bool QvConfigFile::Open(const char* path, bool create) {
  return Open(path == nullptr ? std::wstring() : plat::FromUtf8(path), create);
}

bool QvConfigFile::Open(const std::wstring& path, bool create) {
  assert(!IsOpen());
  if (IsOpen())
    return Fail("already open");
  lastError_.clear();
  windowsPath_ = path;
  auto document = std::make_unique<TiXmlDocument>();
  std::string text;
  const bool readable = ReadWholeFile(path, &text);
  if (readable)
    document->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const bool loaded = readable && !document->Error();
  if (!loaded) {
    std::string reason = readable ? document->ErrorDesc() : "Failed to open file";
    if (readable)
      reason += " (row " + std::to_string(document->ErrorRow()) + ", column " +
                std::to_string(document->ErrorCol()) + ")";
    if (!create)
      return Fail(reason);
    if (!IsMissingOrEmptyFile(windowsPath_)) {
      // A file that cannot be opened at all (a folder, no access) is not ours to move.
      std::string keptAs;
      if (!readable || !KeepDamagedFile(windowsPath_, &keptAs))
        return Fail(reason + "; the file is left as it is");
      // Kept beside it for whoever wants to look at it; the caller gets a new document.
      OutputDebugStringW(plat::FromUtf8("[QvXml] " + plat::ToUtf8(windowsPath_) + ": " + reason +
                                        "; kept as " + keptAs + ", a new document is created")
                             .c_str());
    }
    document = std::make_unique<TiXmlDocument>();
    document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "no"));
    document->LinkEndChild(new TiXmlElement("root"));
    std::string error;
    if (!WriteReplacing(*document, windowsPath_, &error))
      return Fail("cannot be created: " + error);
  }
  TiXmlNode* first = document->FirstChild();
  TiXmlNode* follower = first == nullptr ? nullptr : first->NextSibling();
  if (first == nullptr || first->ToDeclaration() == nullptr || follower == nullptr ||
      follower->ToElement() == nullptr)
    return Fail("does not start with an XML declaration followed by the root element");
  root_ = QvElement(follower->ToElement());
  document_ = std::move(document);
  return true;
}

bool QvConfigFile::Save() {
  assert(IsOpen());
  if (!IsOpen())
    return Fail("not open");
  std::string error;
  if (!WriteReplacing(*document_, windowsPath_, &error))
    return Fail("cannot be written: " + error);
  lastError_.clear();
  return true;
}

void QvConfigFile::Close() {
  document_.reset();
  root_ = QvElement();
}

bool QvConfigFile::Fail(std::string reason) {
  lastError_ = plat::ToUtf8(windowsPath_) + ": " + reason;
  OutputDebugStringW(plat::FromUtf8("[QvXml] " + lastError_).c_str());
  return false;
}

}  // namespace qv
