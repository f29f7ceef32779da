// ParseAsn1Element on crafted DER: the element it finds, and each way a walk can fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/signer_check.h"

namespace {

// What one ParseAsn1Element call gave back, its result beside its four out values, so that a test
// can compare them together.
struct Walk {
  bool found;
  uint32_t offset, length, errorOffset;
  int32_t errorCode;
};

Walk Find(uint32_t tag, const std::vector<uint8_t>& der) {
  Walk walk{};
  walk.found = ParseAsn1Element(tag, der.data(), static_cast<uint32_t>(der.size()), &walk.offset,
                                &walk.length, &walk.errorOffset, &walk.errorCode);
  return walk;
}

TEST(ParseAsn1ElementTest, FindsTheTimeInsideTheFirstOctetString) {
  // SEQUENCE { OID 1.2.3, NULL, [0] { OCTET STRING { SEQUENCE { INTEGER 1,
  //   OCTET STRING 'ab', GeneralizedTime "20260304050607.123Z" } } } }, then a SET.
  const std::vector<uint8_t> der = {
      0x30, 0x28, 0x06, 0x02, 0x2A, 0x03, 0x05, 0x00, 0xA0, 0x20, 0x04, 0x1E, 0x30, 0x1C, 0x02,
      0x01, 0x01, 0x04, 0x02, 'a',  'b',  0x18, 0x13, '2',  '0',  '2',  '6',  '0',  '3',  '0',
      '4',  '0',  '5',  '0',  '6',  '0',  '7',  '.',  '1',  '2',  '3',  'Z',  0x31, 0x00};
  // The walk enters the SEQUENCE and the [0]. Two bytes of SEQUENCE header, four of identifier,
  // two of NULL, two of [0] header and two of the octet string's own header put its content at 12.
  const Walk octets = Find(4, der);
  ASSERT_TRUE(octets.found);
  EXPECT_EQ(octets.offset, 12u);
  EXPECT_EQ(octets.length, 0x1Eu);
  // Offsets count from the start of the buffer that was passed in, so the time's offset below
  // applies to this copy and not to der.
  const std::vector<uint8_t> inside(der.begin() + octets.offset,
                                    der.begin() + octets.offset + octets.length);
  const Walk time = Find(24, inside);
  ASSERT_TRUE(time.found);
  EXPECT_EQ(std::string(inside.begin() + time.offset, inside.begin() + time.offset + time.length),
            "20260304050607.123Z");
  // A successful find leaves -1 too, the same code as "no match" below, so only the returned bool
  // tells a hit from a miss.
  EXPECT_EQ(time.errorCode, -1);
}

TEST(ParseAsn1ElementTest, ReportsEachFailureWithItsCodeAndOffset) {
  // The offset is that of the failing element's header, 2 where a whole two-byte element comes
  // first. In the wrapping case 6 header bytes plus 0xFFFFFFFF make 5 in 32 bits, which is inside
  // the 7 bytes given, so a bounds check on the plain sum would let it through. An unknown tag is
  // reported as its own positive number.
  const struct {
    const char* name;
    std::vector<uint8_t> der;
    int32_t code;
    uint32_t offset;
  } cases[] = {
      {"no match", {0x02, 0x01, 0x05}, -1, 0},
      {"header cut short", {0x05, 0x00, 0x02}, -2, 2},
      {"NULL with content", {0x05, 0x01, 0x00}, -4, 0},
      {"object identifier past the end", {0x06, 0x05, 0x2A}, -5, 0},
      {"object identifier in long form", {0x06, 0x81, 0x01, 0x2A}, -5, 0},
      {"length bytes past the end", {0x30, 0x00, 0x02, 0x82, 0x01}, -7, 2},
      {"more than four length bytes", {0x02, 0x85, 1, 2, 3, 4, 5, 0}, -7, 0},
      {"indefinite length", {0x04, 0x80, 0x00, 0x00}, -7, 0},
      {"content past the end", {0x04, 0x05, 0x01}, -8, 0},
      {"a length that would wrap", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, -8, 0},
      {"constructed length past the end", {0x30, 0x83, 0x00}, -9, 0},
      {"unknown tag 31", {0x05, 0x00, 0x1F, 0x00}, 31, 2},
      {"unknown tag 7", {0x07, 0x00}, 7, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // None of the inputs holds tag 24, so good elements are stepped over until the walk reaches
    // the bad one.
    const Walk walk = Find(24, test.der);
    EXPECT_FALSE(walk.found);
    EXPECT_EQ(walk.errorCode, test.code);
    EXPECT_EQ(walk.errorOffset, test.offset);
    EXPECT_EQ(walk.offset, 0u);
    EXPECT_EQ(walk.length, 0u);
  }
}

TEST(ParseAsn1ElementTest, RefusesMissingData) {
  // Starting from 9 shows that the 0 expected in offset was written by the call.
  uint32_t offset = 9, length = 9, errorOffset = 9;
  int32_t code = 0;
  const uint8_t byte = 0x04;
  EXPECT_FALSE(ParseAsn1Element(4, nullptr, 4, &offset, &length, &errorOffset, &code));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(offset, 0u);
  // The first call left -1 here, which would hide a second call that wrote nothing.
  code = 0;
  EXPECT_FALSE(ParseAsn1Element(4, &byte, 0, &offset, &length, &errorOffset, &code));
  EXPECT_EQ(code, -1);
}

}  // namespace
