/*
 * Writes a small ini file and reads it back through the private profile calls, printing each
 * returned length with the raw buffer. The read cases depend on the text written first; the last
 * ones add a key and delete it again.
 */
#include "probe_output.h"

namespace reference {
namespace {

const wchar_t* const kIni = L"C:\\kvref\\t.ini";

void WriteBytes(const wchar_t* path, const char* bytes, DWORD size) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
}

// size is what the call is told, not the real buffer, and must not exceed 256, or the unit printed
// after the text could lie outside it.
void Read(const char* name, const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
          DWORD size = 64) {
  wchar_t buffer[256];
  // Units the call leaves alone show up as #.
  for (wchar_t& c : buffer)
    c = L'#';
  DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, size, kIni);
  // Lists end in two NULs; show every unit up to the reported length and one more.
  Line(std::string("profile.") + name, Number(length) + ":" + Units(buffer, length + 1));
}

}  // namespace

void ProfileCases() {
  const char text[] =
      "[one]\r\na=1\r\nquoted=\"  spaced  \"\r\n  padded  =  value  \r\nempty=\r\n"
      "[two]\r\nb=2\r\n[one]\r\nc=3\r\n[blank]\r\n[Case]\r\nKey=upper\r\n";
  // Leaves the literal's own NUL out of the file.
  WriteBytes(kIni, text, sizeof text - 1);
  Read("plain", L"one", L"a", L"");
  Read("quoted", L"one", L"quoted", L"");
  Read("padded", L"one", L"padded", L"");
  Read("empty", L"one", L"empty", L"dflt");
  Read("missing-default", L"one", L"none", L"dflt");
  Read("quoted-default", L"one", L"none", L"\"q d\"");
  Read("blank-default", L"one", L"none", L"  d  ");
  // "c" stands in the second [one] block, so this shows whether a repeated section is searched.
  Read("second-section-key", L"one", L"c", L"dflt");
  Read("case", L"case", L"KEY", L"");
  // A null section asks for the section names, a null key for the keys of a section.
  Read("sections", nullptr, nullptr, L"");
  Read("keys", L"one", nullptr, L"");
  Read("empty-section-keys", L"blank", nullptr, L"dflt");
  Read("missing-section-keys", L"nothere", nullptr, L"dflt");
  // Room for three units and a terminator.
  Read("short-value", L"one", L"quoted", L"", 4);
  Read("short-keys", L"one", nullptr, L"", 5);
  Line("profile.int", Number(GetPrivateProfileIntW(L"two", L"b", 7, kIni)));
  Line("profile.int-missing", Number(GetPrivateProfileIntW(L"two", L"x", 7, kIni)));
  WritePrivateProfileStringW(L"two", L"new", L"v", kIni);
  Read("written", L"two", L"new", L"");
  // A null value deletes the key, so the next read falls back to "gone".
  WritePrivateProfileStringW(L"two", L"new", nullptr, kIni);
  Read("deleted", L"two", L"new", L"gone");
}

}  // namespace reference
