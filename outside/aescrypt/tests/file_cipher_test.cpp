// The file cipher: what it seals opens again under the same key only, and a damaged or foreign
// file never opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "aescrypt/file_cipher.h"

namespace {

// mkdtemp fills in the XXXXXX within the string and creates the folder, so each test has its own
// root and removes it at the end.
std::string TempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "aescrypt-XXXXXX").string();
  return mkdtemp(pattern.data());
}

}  // namespace

// Follows one key and one sealed text through the good path, then varies one thing at a time to
// show that each change is refused.
TEST(FileCipher, SealedTextOpensOnlyUnderItsKeyAndUntouched) {
  const std::string root = TempRoot();
  std::string key, again;
  ASSERT_TRUE(aescrypt::LoadOrCreateKey(root, &key));
  ASSERT_TRUE(aescrypt::LoadOrCreateKey(root, &again));
  EXPECT_EQ(key, again) << "the key is made once per machine";
  struct stat status {};
  ASSERT_EQ(stat(aescrypt::KeyFilePath(root).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  std::string sealed, plain;
  ASSERT_TRUE(aescrypt::Encrypt(key, "{\"limitUpdateDay\":3}\n", &sealed));
  EXPECT_EQ(sealed.find("limitUpdateDay"), std::string::npos);
  ASSERT_TRUE(aescrypt::Decrypt(key, sealed, &plain));
  EXPECT_EQ(plain, "{\"limitUpdateDay\":3}\n");

  std::string otherKey = key;
  otherKey[0] ^= 1;
  std::string tampered = sealed;
  // The plain text has 21 bytes, so the sealed one has 17 + 21 + 16 = 54 and the flipped byte is
  // number 27, inside the ciphertext. Magic and version still match, and only the tag reveals the
  // change.
  tampered[tampered.size() / 2] ^= 1;
  for (const auto& [name, usedKey, text] :
       {std::tuple<const char*, std::string, std::string>{"other key", otherKey, sealed},
        {"tampered", key, tampered},
        {"plain SQLite file", key, std::string("SQLite format 3\0", 16) + std::string(64, 'x')},
        {"empty", key, ""},
        {"cut short", key, sealed.substr(0, 20)}}) {
    // A preset value shows that a failed Decrypt does not touch its output.
    std::string out = "unchanged";
    EXPECT_FALSE(aescrypt::Decrypt(usedKey, text, &out)) << name;
    EXPECT_EQ(out, "unchanged") << name;
  }
  std::filesystem::remove_all(root);
}

TEST(FileCipher, AKeyOthersMayReadIsRefused) {
  const std::string root = TempRoot();
  std::string key;
  ASSERT_TRUE(aescrypt::LoadOrCreateKey(root, &key));
  // Adds read permission for group and others; the key's content is still good, so the refusal can
  // only come from the mode.
  chmod(aescrypt::KeyFilePath(root).c_str(), 0644);
  std::string refused;
  EXPECT_FALSE(aescrypt::LoadOrCreateKey(root, &refused));
  std::filesystem::remove_all(root);
}

// Covers a source that is not sealed and one that does not exist. The same foreign file is then
// sealed and opened again, which shows that the paths work and that the earlier refusals were due
// to the content.
TEST(FileCipher, AFileThatDoesNotOpenWritesNoTarget) {
  const std::string root = TempRoot();
  std::string key;
  ASSERT_TRUE(aescrypt::LoadOrCreateKey(root, &key));
  { std::ofstream(root + "/foreign.set") << "not sealed"; }
  EXPECT_FALSE(aescrypt::DecryptFile(key, root + "/foreign.set", root + "/out.json"));
  EXPECT_FALSE(aescrypt::DecryptFile(key, root + "/missing.set", root + "/out.json"));
  EXPECT_FALSE(std::filesystem::exists(root + "/out.json"));
  ASSERT_TRUE(aescrypt::EncryptFile(key, root + "/foreign.set", root + "/sealed.set"));
  ASSERT_TRUE(aescrypt::DecryptFile(key, root + "/sealed.set", root + "/out.json"));
  std::ifstream out(root + "/out.json");
  std::string text;
  std::getline(out, text);
  EXPECT_EQ(text, "not sealed");
  std::filesystem::remove_all(root);
}
