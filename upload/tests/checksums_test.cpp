/*
 * Checks the MD5 and base64 helpers against published vectors, both in memory and through files on
 * a temporary machine whose drive_c folder appears as C:. It also pins the failure marks that the
 * upload methods test for: no value from createMD5forFile and a single space from
 * base64_FileEncode.
 */
#include "checksums.h"

#include <gtest/gtest.h>

#include "temp_machine.h"

namespace telemetrylink {
namespace {

struct Vector {
  const char* input;
  const char* expected;
};

// RFC 1321, appendix A.5.
const Vector kMd5Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// RFC 4648, section 10.
const Vector kBase64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(ChecksumsTest, Md5OfBytesAndOfFilesMatchesTheRfcVectors) {
  plat::testing::TempMachine machine;
  for (const Vector& vector : kMd5Vectors) {
    // "none" cannot equal a hex digest, so a missing checksum shows up as an ordinary mismatch.
    EXPECT_EQ(md5OfBytes(vector.input).value_or("none"), vector.expected) << vector.input;
    machine.WriteFile("drive_c/v.txt", vector.input);
    EXPECT_EQ(createMD5forFile("C:\\v.txt").value_or("none"), vector.expected) << vector.input;
  }
}

TEST(ChecksumsTest, FileChecksumCrossesItsReadBlocks) {
  plat::testing::TempMachine machine;
  // Larger than one 1024-byte block, not a multiple of it.
  std::string bytes;
  // 3000 bytes make two full blocks of 1024 and a rest of 952. The values wrap at 256 and so
  // include zero bytes and bytes above 0x7F.
  for (int i = 0; i < 3000; ++i)
    bytes += static_cast<char>(i * 7);
  machine.WriteFile("drive_c/big.bin", bytes);
  EXPECT_EQ(createMD5forFile("C:\\big.bin"), md5OfBytes(bytes));
  EXPECT_EQ(createMD5forFile("C:\\missing.bin"), std::nullopt);
}

TEST(ChecksumsTest, Base64MatchesTheRfcVectorsAndMarksAFileThatCannotBeRead) {
  plat::testing::TempMachine machine;
  for (const Vector& vector : kBase64Vectors) {
    EXPECT_EQ(base64Encode(vector.input), vector.expected);
    machine.WriteFile("drive_c/v.txt", vector.input);
    EXPECT_EQ(base64_FileEncode("C:\\v.txt"), vector.expected);
  }
  // The explicit length keeps the zero byte. The 24 bits split into 63, 63, 56 and 0, which are
  // '/', '/', '4' and 'A'.
  EXPECT_EQ(base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  EXPECT_EQ(base64_FileEncode("C:\\missing.txt"), " ");
}

}  // namespace
}  // namespace telemetrylink
