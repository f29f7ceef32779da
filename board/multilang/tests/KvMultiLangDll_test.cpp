// Translation with the stand-in library, with a library that records its calls, without any
// library, and from a module that finds the library next to itself.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvMultiLangDll.h"
#include "temp_machine.h"

namespace {

// Relative to the temporary machine's root. It must name the same folder as kLibraryWindowsPath,
// because Install writes through this path and the clients load through the other.
const char kFolder[] = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/";
const wchar_t kLibraryWindowsPath[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\KvMultiLang.dll";

// The texts hold a backslash and a letter as two characters, since the C++ literal "\\n" is not a
// line feed. "Silent" also has two backslashes before an n: the second one pairs with the n and
// the first stays.
nlohmann::json Description() {
  return {{"translations",
           {{"language", "English"},
            {"texts",
             {{"Turbo", "Turbo\\nmode"},
              {"Silent", "Quiet\\tand\\\\nlow\\n"},
              {"Standard", "Standard"}}}}}};
}

// A client that looks for the library at a path of the test's choosing.
class ClientAt : public KvMultiLangDll {
 public:
  // DeferLoad keeps the base constructor from loading. A load from there would not reach this
  // class's GetDllPath, as path_ does not exist until the base is built.
  explicit ClientAt(std::wstring path) : KvMultiLangDll(DeferLoad{}), path_(std::move(path)) {}
  std::wstring GetDllPath() override { return path_; }

 private:
  std::wstring path_;
};

class KvMultiLangDllTest : public ::testing::Test {
 protected:
  KvMultiLangDllTest() : machine_(Description()) {}

  // Puts any library under the name the client looks for. The folder must be made first, as
  // copy_file does not create it, and copy_file throws when the target exists, so a test installs
  // once.
  void Install(const char* from) {
    std::filesystem::create_directories(machine_.Path(kFolder));
    std::filesystem::copy_file(from, machine_.Path(std::string(kFolder) + "KvMultiLang.dll"));
  }

  plat::testing::TempMachine machine_;
};

TEST_F(KvMultiLangDllTest, TranslatesThroughTheLibraryAndTurnsBackslashNIntoLineFeeds) {
  Install(KVMULTILANG_PATH);
  ClientAt client(kLibraryWindowsPath);
  ASSERT_TRUE(client.Load());
  EXPECT_EQ(client.Translate(L"Turbo"), L"Turbo\nmode");
  // Only backslash-n: a backslash before anything else stays, and the n after a line feed made
  // from "\\n" is not looked at again.
  EXPECT_EQ(client.Translate(L"Silent"), L"Quiet\\tand\\\nlow\n");
  EXPECT_EQ(client.Translate(L"Standard"), L"Standard");
  EXPECT_EQ(client.Translate(L"FullSpeed"), L"FullSpeed");  // not in the table: the key
}

TEST_F(KvMultiLangDllTest, WithoutTheLibraryTheKeyIsTheText) {
  ClientAt client(kLibraryWindowsPath);
  EXPECT_FALSE(client.Load());
  EXPECT_FALSE(client.IsLoaded());
  EXPECT_EQ(client.Translate(L"Turbo"), L"Turbo");
  // Filled with x so that the NUL checked below can only come from KvTranslateStr.
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(client.KvTranslateStr(L"Turbo", buffer, 4), 0);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST_F(KvMultiLangDllTest, ALibraryWithoutKvTranslateStrIsNotUsed) {
  Install(FAKE_MULTILANG_WITHOUT_TRANSLATE_PATH);
  ClientAt client(kLibraryWindowsPath);
  EXPECT_FALSE(client.Load());
  EXPECT_EQ(client.Translate(L"Turbo"), L"Turbo");
}

TEST_F(KvMultiLangDllTest, TheBufferGrowsByStepsOf1024AndStopsAtItsLimit) {
  Install(FAKE_MULTILANG_PATH);
  ClientAt client(kLibraryWindowsPath);
  ASSERT_TRUE(client.Load());
  // Returns the module the client has already loaded, without adding a reference, so
  // TakeCapacities reads the list that the client's own calls fill. It has to come after Load.
  HMODULE fake = GetModuleHandleW(kLibraryWindowsPath);
  ASSERT_NE(fake, nullptr);
  auto takeCapacities = ProcAs<int (*)(int*, int)>(GetProcAddress(fake, "TakeCapacities"));
  ASSERT_NE(takeCapacities, nullptr);
  std::vector<int> capacities(100);
  // Each take also empties the library's list, so an expectation sees just the calls since the
  // last take. The 100 slots exceed the 64 calls expected at most; further ones would be dropped.
  auto take = [&] {
    int count = takeCapacities(capacities.data(), static_cast<int>(capacities.size()));
    return std::vector<int>(capacities.begin(), capacities.begin() + count);
  };

  EXPECT_EQ(client.Translate(L"Turbo"), L"Turbo!");
  EXPECT_EQ(take(), std::vector<int>({1024}));

  // 1023 characters and the NUL fill 1024 exactly, but a cut text would look the same, so the
  // client asks again with 2048. There 1023 is below 2047 and the text is accepted.
  EXPECT_EQ(client.Translate(L"exact1023"), std::wstring(1023, L'a'));
  EXPECT_EQ(take(), std::vector<int>({1024, 2048}));

  // A library that never has enough room: the text is cut at the largest buffer, never read
  // past it.
  std::wstring endless = client.Translate(L"endless");
  // Growing by 1024 from 1024, the 64th call offers 65536 characters. One is kept for the NUL,
  // which leaves a text of 65535.
  std::vector<int> calls = take();
  ASSERT_EQ(calls.size(), 64u);
  EXPECT_EQ(calls.back(), 64 * 1024);
  EXPECT_EQ(endless, std::wstring(64 * 1024 - 1, L'x'));
}

TEST_F(KvMultiLangDllTest, AModuleFindsTheLibraryNextToItself) {
  Install(KVMULTILANG_PATH);
  std::filesystem::copy_file(HINT_MODULE_PATH, machine_.Path(std::string(kFolder) + "Hint.dll"));
  HMODULE module =
      LoadLibraryW(L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\Hint.dll");
  ASSERT_NE(module, nullptr);
  auto hintName =
      ProcAs<int (*)(const wchar_t*, wchar_t*, int)>(GetProcAddress(module, "HintName"));
  ASSERT_NE(hintName, nullptr);
  wchar_t text[64];
  // Five letters, one line feed and four letters make 10: the two-character escape has become one
  // character, and the NUL is not counted.
  EXPECT_EQ(hintName(L"Turbo", text, 64), 10);
  EXPECT_EQ(std::wstring(text), L"Turbo\nmode");
  // The next test loads a module from the same Windows path. If this one stayed loaded, that test
  // could get it back with a client that already has its library.
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(KvMultiLangDllTest, AModuleWithoutTheLibraryBesideItShowsTheKey) {
  std::filesystem::create_directories(machine_.Path(kFolder));
  std::filesystem::copy_file(HINT_MODULE_PATH, machine_.Path(std::string(kFolder) + "Hint.dll"));
  HMODULE module =
      LoadLibraryW(L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\Hint.dll");
  ASSERT_NE(module, nullptr);
  auto hintName =
      ProcAs<int (*)(const wchar_t*, wchar_t*, int)>(GetProcAddress(module, "HintName"));
  ASSERT_NE(hintName, nullptr);
  wchar_t text[64];
  EXPECT_EQ(hintName(L"Turbo", text, 64), 5);
  EXPECT_EQ(std::wstring(text), L"Turbo");
  EXPECT_TRUE(FreeLibrary(module));
}

// Uses the real GetDllPath, not ClientAt's. Here the client is linked into the test program
// itself, so the expected folder is the program's.
TEST(KvMultiLangDllPathTest, TheLibraryIsLookedForInTheFolderOfTheModuleThatHoldsTheClient) {
  plat::testing::TempMachine machine;
  std::wstring path = KvMultiLangDll::GetInstance().GetDllPath();
  std::wstring folder = plat::ToWindowsPath(plat::testing::TestProgramFolder());
  EXPECT_EQ(path, folder + L"\\KvMultiLang.dll");
}

}  // namespace
