/*
 * Creates a scratch key under HKCU, fills it with values of several types and lengths, and prints
 * what querying, enumerating, opening and deleting report. The steps build on one another: the
 * reads need the values set first, the listings show the child keys made just before, and the
 * deletions come last. A second key under HKLM then shows how the 32-bit registry view is reached.
 * Both keys are removed at the end.
 */
#include "probe_output.h"

namespace reference {
namespace {

const wchar_t* const kBase = L"Software\\KovoReference";

// LONG is signed; the step through DWORD keeps a status with the top bit set within 32 bits.
std::string Status(LONG status) {
  return Number(static_cast<unsigned long long>(static_cast<DWORD>(status)));
}

// Sizes of text values count in the caller's wide units (two bytes each on Windows), so the
// answer is shown in units for text types and in bytes for the others.
std::string Data(DWORD type, const BYTE* data, DWORD size, bool shown) {
  // These three types hold wide text; other types are printed as bytes.
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  if (!text)
    return " size=" + Number(size) +
           " data=" + EscapedBytes(reinterpret_cast<const char*>(data), shown ? size : 0);
  return " units=" + Number(size / sizeof(wchar_t)) + " data=" +
         (shown ? Units(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t)) : "");
}

// A size of 0 passes a null buffer and so asks only for the length; otherwise size must be at most
// 256, the real buffer.
void Query(const char* name, HKEY key, const wchar_t* value, DWORD size) {
  // Text is later read from these bytes as wchar_t, which needs that type's alignment.
  alignas(wchar_t) BYTE data[256];
  for (BYTE& b : data)
    b = 0xAB;
  // 99 in the output means that the call did not store a type.
  DWORD type = 99;
  // Goes in as the capacity and comes back as the size of the value, which is printed even when
  // the data did not fit.
  DWORD got = size;
  LONG status = RegQueryValueExW(key, value, nullptr, &type, size == 0 ? nullptr : data, &got);
  Line(std::string("registry.query.") + name,
       Status(status) + " type=" + Number(type) +
           Data(type, data, got, status == ERROR_SUCCESS && size != 0));
}

// Like Query, but through RegGetValueW, which filters by the types in flags and adds a terminator
// to text stored without one.
void Get(const char* name, HKEY key, const wchar_t* value, DWORD flags, DWORD size) {
  alignas(wchar_t) BYTE data[256];
  for (BYTE& b : data)
    b = 0xAB;
  DWORD type = 99;
  DWORD got = size;
  LONG status = RegGetValueW(key, nullptr, value, flags, &type, size == 0 ? nullptr : data, &got);
  Line(std::string("registry.get.") + name,
       Status(status) + " type=" + Number(type) +
           Data(type, data, got, status == ERROR_SUCCESS && size != 0));
}

}  // namespace

void RegistryCases() {
  // Removes what an interrupted run left, since old values or subkeys would appear in the
  // listings.
  RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr);
  Line("registry.create", Status(status));
  const wchar_t text[] = L"abc";
  RegSetValueExW(key, L"withNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 4 * sizeof(wchar_t));
  // Stores "abc" without its NUL, to compare with the four units of withNul.
  RegSetValueExW(key, L"noNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 3 * sizeof(wchar_t));
  DWORD number = 0x01020304;
  RegSetValueExW(key, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  // The literal adds a NUL of its own, so the six units x, NUL, y, z, NUL, NUL end the list
  // properly.
  const wchar_t multi[] = L"x\0yz\0";
  RegSetValueExW(key, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                 sizeof multi);
  RegSetValueExW(key, L"empty", 0, REG_BINARY, nullptr, 0);
  const wchar_t expand[] = L"%KOVOREF%\\x";
  RegSetValueExW(key, L"expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                 sizeof expand);
  Line("registry.set-dword-short",
       Status(
           RegSetValueExW(key, L"short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 3)));

  Query("with-nul", key, L"withNul", 256);
  Query("no-nul", key, L"noNul", 256);
  Query("size-only", key, L"withNul", 0);
  // Two units of room for a value of four: the size needed is printed, but no data.
  Query("small", key, L"withNul", 2 * sizeof(wchar_t));
  Query("dword", key, L"dword", 64);
  Query("multi", key, L"multi", 256);
  Query("empty", key, L"empty", 64);
  Query("missing", key, L"nothere", 64);
  // A null name means the key's default value, which has not been set.
  Query("default-missing", key, nullptr, 64);
  // Three units are stored; with the terminator added, four come back.
  Get("sz-no-nul", key, L"noNul", RRF_RT_REG_SZ, 256);
  Get("sz-size", key, L"noNul", RRF_RT_REG_SZ, 0);
  Get("sz-small", key, L"withNul", RRF_RT_REG_SZ, 3 * sizeof(wchar_t));
  Get("wrong-type", key, L"dword", RRF_RT_REG_SZ, 64);
  Get("any", key, L"dword", RRF_RT_ANY, 64);
  Get("dword-as-dword", key, L"dword", RRF_RT_REG_DWORD, 64);
  // RRF_NOEXPAND returns %KOVOREF% as written, so the result does not depend on the environment.
  Get("expand-kept", key, L"expand", RRF_RT_ANY | RRF_NOEXPAND, 256);

  // Created out of alphabetical order and in mixed case, so the listing shows how the registry
  // orders names.
  for (const wchar_t* name : {L"b", L"A", L"c", L"B2"}) {
    HKEY child = nullptr;
    RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
    RegCloseKey(child);
  }
  std::string keys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[32];
    // Set anew in each round, because the call replaces the capacity with the length of the name,
    // without its NUL.
    DWORD size = 32;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    keys += Escaped(name, size) + ",";
  }
  Line("registry.enum-keys", keys);
  std::string values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[32];
    DWORD size = 32;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &size, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    values += Escaped(name, size) + ":" + Number(type) + ",";
  }
  Line("registry.enum-values", values);
  wchar_t tiny[2];
  // Two units hold a one-letter name and its NUL but not "B2", so the status depends on which key
  // comes first.
  DWORD tinySize = 2;
  Line("registry.enum-small",
       Status(RegEnumKeyExW(key, 0, tiny, &tinySize, nullptr, nullptr, nullptr, nullptr)) +
           " size=" + Number(tinySize));

  HKEY opened = nullptr;
  Line(
      "registry.open-leading-backslash",
      Status(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software\\KovoReference", 0, KEY_READ, &opened)));
  if (opened != nullptr)
    RegCloseKey(opened);
  // Reset so that a failed open below cannot lead to closing the previous handle again.
  opened = nullptr;
  Line(
      "registry.open-trailing-backslash",
      Status(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovoReference\\", 0, KEY_READ, &opened)));
  if (opened != nullptr)
    RegCloseKey(opened);
  opened = nullptr;
  Line("registry.open-case", Status(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\kovoreference\\a",
                                                  0, KEY_READ, &opened)));
  if (opened != nullptr)
    RegCloseKey(opened);
  Line("registry.open-missing",
       Status(
           RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovoReference\\zz", 0, KEY_READ, &opened)));
  Line("registry.delete-value", Status(RegDeleteValueW(key, L"noNul")));
  // The value is gone by now, so this shows the status for a name that does not exist.
  Line("registry.delete-value-again", Status(RegDeleteValueW(key, L"noNul")));
  HKEY child = nullptr;
  // Gives A a subkey. RegDeleteKeyW refuses a key that has one, so A is still there for
  // RegDeleteTreeW, and only the third deletion finds nothing.
  RegCreateKeyExW(key, L"A\\deep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
  RegCloseKey(child);
  Line("registry.delete-with-subkeys", Status(RegDeleteKeyW(key, L"A")));
  Line("registry.delete-tree", Status(RegDeleteTreeW(key, L"A")));
  Line("registry.delete-missing", Status(RegDeleteKeyW(key, L"A")));
  RegCloseKey(key);

  // The 32-bit view of HKLM\Software is a key of its own for a 64-bit process.
  HKEY view = nullptr;
  status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KovoReferenceView", 0, nullptr, 0,
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &view, nullptr);
  Line("registry.view-create", Status(status));
  if (view != nullptr)
    RegCloseKey(view);
  HKEY native = nullptr;
  // Without a view flag a 64-bit process looks in its own view, where this key was not created.
  Line("registry.view-native-open",
       Status(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KovoReferenceView", 0, KEY_READ,
                            &native)));
  if (native != nullptr)
    RegCloseKey(native);
  HKEY wow = nullptr;
  // The same 32-bit key, reached by its path instead of the flag.
  Line("registry.view-wow-open",
       Status(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\KovoReferenceView", 0,
                            KEY_READ, &wow)));
  if (wow != nullptr)
    RegCloseKey(wow);
  // The flag must match the one used at creation, or the call would look in the other view.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KovoReferenceView", KEY_WOW64_32KEY, 0);
  RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
}

}  // namespace reference
