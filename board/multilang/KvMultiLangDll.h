// The client of the translation library KvMultiLang.dll, which lies next to the fan library and
// maps a text key to its text in the current language.
#pragma once

#include <string>

#include "win32.h"

class KvMultiLangDll {
 public:
  // The process's client; loads the library on first use.
  static KvMultiLangDll& GetInstance();
  // Frees the library when it was loaded.
  virtual ~KvMultiLangDll();
  KvMultiLangDll(const KvMultiLangDll&) = delete;
  KvMultiLangDll& operator=(const KvMultiLangDll&) = delete;

  // The folder of the module that holds this code, followed by "KvMultiLang.dll".
  virtual std::wstring GetDllPath();

  // Loads the library from GetDllPath(). False when the file is missing, does not load, or lacks
  // KvTranslateStr; the client then stays without entry points.
  bool Load();
  bool IsLoaded() const { return m_pKvTranslateStr != nullptr; }

  // The library's entry point: the translation of `key` into `buffer` (capacity in characters),
  // returning the translation's length. 0 and an empty buffer when the library is not loaded.
  int KvTranslateStr(const wchar_t* key, wchar_t* buffer, int capacity);

  // The translation of `key`, with every backslash-n turned into a line feed. The key itself
  // when the library is not loaded.
  std::wstring Translate(const std::wstring& key);

 protected:
  struct DeferLoad {};
  // A client that loads only when Load is called, for a GetDllPath of a derived class.
  explicit KvMultiLangDll(DeferLoad) {}

 private:
  KvMultiLangDll();

  using TranslateFunction = int(__stdcall*)(const wchar_t* key, wchar_t* buffer, int capacity);
  using LangNameFunction = int(__stdcall*)(wchar_t* buffer, int capacity);

  TranslateFunction m_pKvTranslateStr = nullptr;
  LangNameFunction m_pKvGetLangName = nullptr;  // resolved, never called
  HMODULE m_module = nullptr;
};

// The hint text of a fan mode through the process's client.
std::wstring TranslateHintName(const std::wstring& key);
