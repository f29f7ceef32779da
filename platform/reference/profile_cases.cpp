/*
 * Writes a small INI file, reads it back through the private profile calls and prints the returned
 * length with the raw buffer. Read shows the answer and the unit after it, while ReadWhole shows a
 * whole 16-unit buffer to reveal what the call touched. ProfileCases must write the file before
 * the reads, and it leaves its own changes to the end so that the earlier cases see the original
 * text.
 */
#include "probe_output.h"

namespace reference {
namespace {

// A full path, because the profile functions look for a bare file name in the Windows directory.
const wchar_t* const kIni = L"C:\\kvref\\t.ini";

void WriteBytes(const wchar_t* path, const char* bytes, DWORD size) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
}

void Read(const char* name, const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
          DWORD size = 64) {
  wchar_t buffer[256];
  for (wchar_t& c : buffer)
    c = L'#';
  DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, size, kIni);
  // Lists end in two NULs; show every unit up to the reported length and one more.
  Line(std::string("profile.") + name, Number(length) + ":" + Units(buffer, length + 1));
}

// What the call leaves in the whole buffer, the units past the answer too, from a buffer filled
// with '#': the callers size their buffers once and read it as a C string.
void ReadWhole(const char* name, const wchar_t* section, const wchar_t* key,
               const wchar_t* fallback, DWORD size, const wchar_t* file = kIni) {
  // Sizes passed in must stay within 16. With a size of 12, units 12 to 15 are beyond what the
  // call may write and should still read '#'.
  wchar_t buffer[16];
  for (wchar_t& c : buffer)
    c = L'#';
  DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
  Line(std::string("profile.whole.") + name, Number(length) + ":" + Units(buffer, 16));
}

}  // namespace

void ProfileCases() {
  // Section one appears twice, with c only in the second part; blank has no keys; the quoted and
  // padded values carry blanks inside and outside quotes.
  const char text[] =
      "[one]\r\na=1\r\nquoted=\"  spaced  \"\r\n  padded  =  value  \r\nempty=\r\n"
      "[two]\r\nb=2\r\n[one]\r\nc=3\r\n[blank]\r\n[Case]\r\nKey=upper\r\n";
  // Leaves out the literal's terminating NUL, which would otherwise become a byte of the file.
  WriteBytes(kIni, text, sizeof text - 1);
  Read("plain", L"one", L"a", L"");
  Read("quoted", L"one", L"quoted", L"");
  Read("padded", L"one", L"padded", L"");
  Read("empty", L"one", L"empty", L"dflt");
  // From here the key none is absent, so the answer comes from the fallback, with its quotes or
  // blanks as the call treats them.
  Read("missing-default", L"one", L"none", L"dflt");
  Read("quoted-default", L"one", L"none", L"\"q d\"");
  Read("blank-default", L"one", L"none", L"  d  ");
  Read("second-section-key", L"one", L"c", L"dflt");
  Read("case", L"case", L"KEY", L"");
  Read("sections", nullptr, nullptr, L"");
  Read("keys", L"one", nullptr, L"");
  Read("empty-section-keys", L"blank", nullptr, L"dflt");
  Read("missing-section-keys", L"nothere", nullptr, L"dflt");
  // Two kinds of truncation: a cut value reports the size less 1, a cut list the size less 2 for
  // its two NULs. Sizes 4 and 5 therefore both report 3.
  Read("short-value", L"one", L"quoted", L"", 4);
  Read("short-keys", L"one", nullptr, L"", 5);
  ReadWhole("default", L"one", L"none", L"dflt", 12);
  ReadWhole("default-zero", L"one", L"none", L"0", 12);
  ReadWhole("default-empty", L"one", L"none", L"", 12);
  ReadWhole("default-null", L"one", L"none", nullptr, 12);
  ReadWhole("default-blanks", L"one", L"none", L"  d  ", 12);
  ReadWhole("default-quoted", L"one", L"none", L"\"q\"", 12);
  // Five units hold four characters and the NUL, so abcdefgh is cut to abcd, while abcd in the
  // next case just fits.
  ReadWhole("default-short", L"one", L"none", L"abcdefgh", 5);
  ReadWhole("default-exact", L"one", L"none", L"abcd", 5);
  ReadWhole("default-missing-section", L"nothere", L"none", L"dflt", 12);
  ReadWhole("default-missing-file", L"one", L"a", L"dflt", 12, L"C:\\kvref\\absent.ini");
  ReadWhole("default-empty-value", L"one", L"empty", L"dflt", 12);
  ReadWhole("value", L"one", L"a", L"dflt", 12);
  ReadWhole("value-short", L"one", L"padded", L"dflt", 4);
  // The fallback 7 differs from the stored 2, so the number shows where the answer came from.
  Line("profile.int", Number(GetPrivateProfileIntW(L"two", L"b", 7, kIni)));
  Line("profile.int-missing", Number(GetPrivateProfileIntW(L"two", L"x", 7, kIni)));
  WritePrivateProfileStringW(L"two", L"new", L"v", kIni);
  Read("written", L"two", L"new", L"");
  // A null value deletes the key, so the read that follows should fall back to "gone".
  WritePrivateProfileStringW(L"two", L"new", nullptr, kIni);
  Read("deleted", L"two", L"new", L"gone");
}

}  // namespace reference
