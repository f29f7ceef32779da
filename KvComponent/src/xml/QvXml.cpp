#include "QvXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// Whether writing a new document at `hostPath` loses nothing: no file is there, or an empty one.
// A file that cannot even be looked at counts as there.
bool IsMissingOrEmptyFile(const std::string& hostPath) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0)
    return errno == ENOENT;
  return S_ISREG(info.st_mode) && info.st_size == 0;
}

// Moves a file that does not load out of the way, to "<name>.damaged" (or ".damaged-2", ...), a
// name that no file has yet, so that nothing earlier kept is replaced.
bool KeepDamagedFile(const std::string& hostPath, std::string* keptAs) {
  struct stat info;
  if (lstat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  for (int n = 1; n < 100; ++n) {
    const std::string target = hostPath + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
    // link() never replaces an existing name; the old name is removed only once the file is
    // safe under the new one.
    if (link(hostPath.c_str(), target.c_str()) == 0) {
      unlink(hostPath.c_str());
      *keptAs = target.substr(target.find_last_of('/') + 1);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Writes the document into a new file beside `hostPath` and puts it in its place, keeping the
// old file's permissions.
bool WriteReplacing(const TiXmlDocument& document, const std::string& hostPath,
                    std::string* error) {
  std::string temporary = hostPath + ".XXXXXX";
  int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat existing;
  fchmod(descriptor, stat(hostPath.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644);
  FILE* file = fdopen(descriptor, "w");
  if (file == nullptr) {
    *error = std::strerror(errno);
    close(descriptor);
    unlink(temporary.c_str());
    return false;
  }
  bool written = document.SaveFile(file) && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  if (!written)
    *error = std::strerror(errno);
  if (std::fclose(file) != 0 && written) {
    written = false;
    *error = std::strerror(errno);
  }
  if (written && std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
    written = false;
    *error = std::strerror(errno);
  }
  if (!written)
    unlink(temporary.c_str());
  return written;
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
  hostPath_ = plat::ToHostPath(path);
  auto document = std::make_unique<TiXmlDocument>();
  bool loaded = document->LoadFile(hostPath_.c_str(), TIXML_DEFAULT_ENCODING);
  if (!loaded) {
    std::string reason = document->ErrorDesc();
    if (document->ErrorId() != TiXmlBase::TIXML_ERROR_OPENING_FILE)
      reason += " (row " + std::to_string(document->ErrorRow()) + ", column " +
                std::to_string(document->ErrorCol()) + ")";
    if (!create)
      return Fail(reason);
    if (!IsMissingOrEmptyFile(hostPath_)) {
      // A file that cannot be opened at all (a folder, no access) is not ours to move.
      std::string keptAs;
      if (document->ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE ||
          !KeepDamagedFile(hostPath_, &keptAs))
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
    if (!WriteReplacing(*document, hostPath_, &error))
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
  if (!WriteReplacing(*document_, hostPath_, &error))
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
