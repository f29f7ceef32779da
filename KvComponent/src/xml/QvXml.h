// The small XML files of the fan library (profiles, calibration data) as TinyXML documents. Every
// file follows the same conventions: element names are lower case, and elements of one name are
// told apart by their attribute "key", compared without regard to case. Values are integers in
// the text of an element.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TiXmlDocument;
class TiXmlElement;

namespace qv {

// One element of an open document; null means no element. Valid while the document is open.
class QvElement {
 public:
  QvElement() = default;
  explicit QvElement(TiXmlElement* element) : element_(element) {}

  bool IsNull() const { return element_ == nullptr; }
  explicit operator bool() const { return element_ != nullptr; }
  TiXmlElement* Get() const { return element_; }

  // The first child node and the next sibling node as elements: null when that node is not an
  // element (other nodes are not skipped).
  QvElement FirstChildElement() const;
  QvElement NextElement() const;

  // The first child element named `name` (lower-cased), or with a key the first of them whose
  // "key" equals it without regard to case. An empty or null key is no key.
  QvElement FindChild(std::string_view name, const char* key = nullptr) const;
  // As FindChild, except that without a key only an element without "key" matches; when none
  // matches and `create` is set, a new element (with the key) is appended as the last child.
  QvElement FindOrCreateChild(std::string_view name, const char* key, bool create) const;
  // The value element of that name and key. An element without content gets an empty text; an
  // element whose content starts with anything but text is no value element and gives null.
  QvElement GetValueElement(std::string_view name, const char* key, bool create) const;

  // The element's integer (decimal, 0x hexadecimal or 0 octal): false when there is no element
  // or its content is not text. Text that is no number reads as 0; numbers beyond 32 bits are
  // clamped to the 32-bit limits.
  bool GetInt(int* out) const;
  bool GetChildInt(std::string_view name, const char* key, int* out) const;
  // Writes the value ("%d") into the child value element, creating it when missing.
  bool SetChildInt(std::string_view name, const char* key, int value) const;
  // The element's lower-cased name and its "key" (empty when it has none); false for null.
  bool GetNameAndKey(std::string* name, std::string* key) const;
  // The element's "key" as a decimal index below `count`: false when there is no key, it is no
  // decimal number or it lies outside 0 to count - 1, so that a file cannot make its reader
  // index past a table.
  bool GetKeyIndex(int count, int* out) const;

 private:
  TiXmlElement* element_ = nullptr;
};

// True for a null element or one whose content starts with text.
bool CheckNoElementNode(const TiXmlElement* element);
// A copy with A-Z lowered.
std::string ToLowerString(std::string_view text);
// True when both are the same pointer (both null included), false when only one is null, else
// whether the texts are equal with A-Z folded to a-z.
bool EqualsNoCase(const char* a, const char* b);

// An XML configuration file: the file's document and its root element.
class QvConfigFile {
 public:
  QvConfigFile();
  ~QvConfigFile();
  QvConfigFile(const QvConfigFile&) = delete;
  QvConfigFile& operator=(const QvConfigFile&) = delete;

  // Loads the file at a Windows path. With `create`, a file that does not exist (or is empty) is
  // written as a new document: the declaration and an empty element "root"; a file that exists
  // but does not load is first kept beside it as "<name>.damaged" (the debugger output says so)
  // and then the new document is written. Without `create` such a file makes Open fail and
  // LastError() says why. Open also fails, leaving the file as it is, for a document that loads
  // but whose first node is not a declaration followed by an element, and for a file that cannot
  // be read at all. Must not be open.
  bool Open(const std::wstring& path, bool create);
  // The same for a path in the ANSI code page.
  bool Open(const char* path, bool create);
  bool IsOpen() const { return document_ != nullptr; }
  // Writes the document back to the file it came from, through a new file that replaces it, so
  // that a failure midway leaves the old file whole. Must be open.
  bool Save();
  void Close();

  QvElement GetRoot() const { return root_; }
  // Why the last Open or Save failed, naming the file; empty after a success.
  const std::string& LastError() const { return lastError_; }

 private:
  bool Fail(std::string reason);

  std::unique_ptr<TiXmlDocument> document_;
  QvElement root_;
  std::wstring windowsPath_;
  std::string lastError_;
};

}  // namespace qv
