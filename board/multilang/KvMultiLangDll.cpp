/*
 * Translates texts through KvMultiLang.dll, which is loaded from the folder of the module holding
 * this code. GetInstance creates the single object, whose constructor tries the load. Translate
 * then asks the library, enlarges its buffer while the text may be cut, and turns escaped line
 * feeds into real ones. When the library cannot be used, Translate gives the key back unchanged,
 * so callers always have something to show.
 */
#include "KvMultiLangDll.h"

#include <vector>

namespace {

const wchar_t kLibraryName[] = L"KvMultiLang.dll";
constexpr int kCapacityStep = 1024;
// A library that claims ever longer texts stops growing the buffer here; its text is cut.
constexpr int kMaxCapacity = 64 * kCapacityStep;

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The Windows path of the module that holds this code.
std::wstring OwnModulePath() {
  HMODULE self = nullptr;
  // Looks the module up by the address of this function, which finds the containing DLL even when
  // another program loaded it. The reference count stays as it was, so self must not be freed.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OwnModulePath), &self))
    return std::wstring();
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::wstring();
    // A length equal to the buffer size means that the path was cut; the buffer is then doubled
    // and the call repeated.
    if (length < path.size())
      return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

void ReplaceEscapedLineFeeds(std::wstring* text) {
  // Each match shrinks from two characters to one, so the search resumes right after the new line
  // feed.
  for (size_t at = text->find(L"\\n"); at != std::wstring::npos; at = text->find(L"\\n", at + 1))
    text->replace(at, 2, 1, L'\n');
}

}  // namespace

KvMultiLangDll& KvMultiLangDll::GetInstance() {
  static KvMultiLangDll instance;
  return instance;
}

KvMultiLangDll::KvMultiLangDll() {
  Load();
}

KvMultiLangDll::~KvMultiLangDll() {
  if (m_module != nullptr)
    FreeLibrary(m_module);
}

std::wstring KvMultiLangDll::GetDllPath() {
  std::wstring path = OwnModulePath();
  return path.substr(0, path.find_last_of(L"\\/") + 1) + kLibraryName;
}

bool KvMultiLangDll::Load() {
  // A library already loaded is kept; after a failed attempt m_module is still null, so a later
  // call tries again.
  if (m_module != nullptr)
    return IsLoaded();
  std::wstring path = GetDllPath();
  if (!FileExists(path))
    return false;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr)
    return false;
  auto translate = ProcAs<TranslateFunction>(GetProcAddress(module, "KvTranslateStr"));
  if (translate == nullptr) {
    FreeLibrary(module);  // a broken installation: nothing to translate with
    return false;
  }
  // Stored only once the required function is found, so a failed load leaves no half-filled object
  // behind.
  m_module = module;
  m_pKvTranslateStr = translate;
  // Optional: loading succeeds even if this export is missing, and the pointer is then null.
  m_pKvGetLangName = ProcAs<LangNameFunction>(GetProcAddress(module, "KvGetLangName"));
  return true;
}

int KvMultiLangDll::KvTranslateStr(const wchar_t* key, wchar_t* buffer, int capacity) {
  if (m_pKvTranslateStr == nullptr) {
    // Leaves the caller a terminated empty string even without a library.
    if (buffer != nullptr && capacity > 0)
      buffer[0] = L'\0';
    return 0;
  }
  return m_pKvTranslateStr(key, buffer, capacity);
}

std::wstring KvMultiLangDll::Translate(const std::wstring& key) {
  if (!IsLoaded())
    return key;
  int capacity = kCapacityStep;
  std::vector<wchar_t> buffer(static_cast<size_t>(capacity), L'\0');
  int length = KvTranslateStr(key.c_str(), buffer.data(), capacity);
  // A text that fills the buffer up to the terminator may have been cut, so it is fetched again
  // with more room: a length of 1023 at capacity 1024 leads to a second call with 2048. Growth
  // ends at 65536 characters.
  while (length >= capacity - 1 && capacity < kMaxCapacity) {
    capacity += kCapacityStep;
    buffer.assign(static_cast<size_t>(capacity), L'\0');
    length = KvTranslateStr(key.c_str(), buffer.data(), capacity);
  }
  buffer.back() = L'\0';  // whatever the library wrote, the text ends within the buffer
  std::wstring text(buffer.data());
  ReplaceEscapedLineFeeds(&text);
  return text;
}

std::wstring TranslateHintName(const std::wstring& key) {
  return KvMultiLangDll::GetInstance().Translate(key);
}
