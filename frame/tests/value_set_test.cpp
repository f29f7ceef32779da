/*
 * Checks a keyed tree of typed values against its byte format: a key-length byte, the key, a type
 * byte, a four-byte little-endian payload size and the payload, which for a nested set is again a
 * run of such entries. Fixed hex strings pin the format down, and refused buffers, editing,
 * copying, moving, the cursor and the text form have their own tests. Trees are compared by
 * encoding them, usually printed as hex so that a mismatch can be read. Each test builds its own
 * sets, and the random trees come from a fixed seed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "frame/kovo_value_set.h"
#include "hex.h"

using frametest::Bytes;
using frametest::FromHex;
using frametest::ToHex;

namespace {

// The buffer gets exactly GetSize bytes and the same number goes in as capacity, so a GetSize that
// disagrees with what Serialize reports shows up in the second check. These are EXPECT checks
// because ASSERT cannot be used in a function that returns a value.
Bytes Encode(const KovoValueSet& set) {
  Bytes bytes(set.GetSize());
  uint32_t size = static_cast<uint32_t>(bytes.size());
  EXPECT_TRUE(set.Serialize(bytes.data(), &size));
  EXPECT_EQ(size, bytes.size());
  return bytes;
}

// Deserialize takes a signed 32-bit length, hence the cast. An empty vector passes length 0, which
// counts as success and leaves the set empty.
bool Decode(KovoValueSet* set, const Bytes& bytes) {
  return set->Deserialize(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// `build` fills a fresh set whose encoding must equal `hex`; the same hex is also decoded on its
// own.
struct GoldenCase {
  const char* name;
  std::function<void(KovoValueSet*)> build;
  const char* hex;
};

}  // namespace

// Reading one case: 03 is the key length, 43 6D 64 is "Cmd", 10 is type 16, 04 00 00 00 the
// payload size, and 48 00 69 00 the two UTF-16 units of "Hi". SetString counts the closing NUL as
// payload, so the same text takes 6 bytes there instead of 4.
TEST(ValueSetGolden, EncodesAndDecodesByteForByte) {
  const GoldenCase cases[] = {
      {"empty set", [](KovoValueSet*) {}, ""},
      {"Cmd=Hi without NUL", [](KovoValueSet* s) { s->SetWString("Cmd", L"Hi"); },
       "03 43 6D 64 10 04 00 00 00 48 00 69 00"},
      {"Cmd=Hi with NUL", [](KovoValueSet* s) { s->SetString("Cmd", L"Hi"); },
       "03 43 6D 64 10 06 00 00 00 48 00 69 00 00 00"},
      {"nested Bool", [](KovoValueSet* s) { s->CreateChild("a")->SetBool("b", true); },
       "01 61 20 08 00 00 00 01 62 01 01 00 00 00 01"},
      {"Int -1", [](KovoValueSet* s) { s->SetInt("i", -1); }, "01 69 02 04 00 00 00 FF FF FF FF"},
      {"UInt", [](KovoValueSet* s) { s->SetUInt("u", 0x01020304); },
       "01 75 05 04 00 00 00 04 03 02 01"},
      {"Int64", [](KovoValueSet* s) { s->SetInt64("l", -2); },
       "01 6C 03 08 00 00 00 FE FF FF FF FF FF FF FF"},
      {"UInt64", [](KovoValueSet* s) { s->SetUInt64("q", 0x0102030405060708ull); },
       "01 71 06 08 00 00 00 08 07 06 05 04 03 02 01"},
      {"Double 1.5", [](KovoValueSet* s) { s->SetDouble("d", 1.5); },
       "01 64 07 08 00 00 00 00 00 00 00 00 00 F8 3F"},
      {"Array of a GUID",
       [](KovoValueSet* s) {
         const uint8_t id[16] = {0x9C, 0xAA, 0x96, 0xEA, 0xAD, 0x93, 0xB9, 0x4B,
                                 0xA5, 0x39, 0x41, 0xD6, 0x2F, 0x18, 0xED, 0xB7};
         // An array goes out byte for byte in memory order, after type 4 and its length, here 10
         // 00 00 00 for 16.
         s->SetArray("PID", id, 16);
       },
       "03 50 49 44 04 10 00 00 00 9C AA 96 EA AD 93 B9 4B A5 39 41 D6 2F 18 ED B7"},
      {"surrogate pair", [](KovoValueSet* s) { s->SetWString("s", L"\U0001F600"); },
       "01 73 10 04 00 00 00 3D D8 00 DE"},
      {"keys in byte order",
       [](KovoValueSet* s) {
         // Insertion order must not show in the output: "PID" (0x50) and "Request" (0x52) come
         // before "a" (0x61), because bytes are compared without regard to case.
         s->SetBool("a", false);
         s->SetBool("Request", true);
         s->SetBool("PID", true);
       },
       "03 50 49 44 01 01 00 00 00 01 07 52 65 71 75 65 73 74 01 01 00 00 00 01 "
       "01 61 01 01 00 00 00 00"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    KovoValueSet set;
    c.build(&set);
    const Bytes golden = FromHex(c.hex);
    EXPECT_EQ(ToHex(Encode(set)), ToHex(golden));

    // Decoding starts from the golden bytes and not from the encoder's output, so an error made
    // alike in both directions cannot cancel itself out.
    KovoValueSet decoded;
    ASSERT_TRUE(Decode(&decoded, golden));
    EXPECT_EQ(ToHex(Encode(decoded)), ToHex(golden));
  }
}

// Each buffer breaks one rule. In "size past the parent payload" the child has 8 bytes and its
// inner header takes 7, leaving 1 where 2 are claimed; the extra byte exists in the buffer but
// lies outside the child. With size 0xFFFFFFFF, adding it to offset 7 in 32 bits would wrap to 6
// and look as if it fitted.
TEST(ValueSetGolden, BadBuffersFailAndLeaveTheSetEmpty) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"type 0", "01 61 00 01 00 00 00 01"},
      {"type 8", "01 61 08 01 00 00 00 01"},
      {"type 17", "01 61 11 01 00 00 00 01"},
      {"type 8 nested", "01 61 20 08 00 00 00 01 62 08 01 00 00 00 01"},
      {"type 17 after a good entry", "01 61 01 01 00 00 00 01 01 62 11 00 00 00 00"},
      {"key past the end", "05 61 62"},
      {"no room for the value header", "01 61 02 04 00 00"},
      {"payload past the end", "01 61 02 04 00 00 00 01 02"},
      {"size 0xFFFFFFFF", "01 61 04 FF FF FF FF 00"},
      {"size past the parent payload", "01 61 20 08 00 00 00 01 62 01 02 00 00 00 01 00"},
      {"key only", "01 61"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovoValueSet set;
    // An entry from before the call proves that a failed decode also drops the old contents. The
    // case with a good first entry proves the same for entries already decoded.
    set.SetInt("stale", 1);
    EXPECT_FALSE(Decode(&set, FromHex(c.hex)));
    EXPECT_EQ(set.Count(), 0u);
  }
}

// The limit itself is accepted and one level more is refused, so a change of kMaxDepth moves both
// checks with it.
TEST(ValueSetDecode, NestingBeyondTheLimitIsRefused) {
  // Each level: key "a", type 32, and the size of the levels inside it (7 bytes each).
  auto nest = [](int levels) {
    Bytes bytes;
    bytes.reserve(static_cast<size_t>(levels) * 7);
    for (int i = 0; i < levels; ++i) {
      // Three levels give sizes 14, 7 and 0: each level counts the 7-byte headers inside it, and
      // the innermost is an empty nested set.
      const uint32_t size = static_cast<uint32_t>(levels - 1 - i) * 7;
      bytes.insert(bytes.end(), {0x01, 'a', 0x20});
      // The size is written low byte first, as the format wants it whatever the byte order of the
      // host.
      for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<uint8_t>(size >> (8 * b)));
    }
    return bytes;
  };
  KovoValueSet set;
  EXPECT_TRUE(Decode(&set, nest(KovoValueSet::kMaxDepth)));
  EXPECT_FALSE(Decode(&set, nest(KovoValueSet::kMaxDepth + 1)));
  EXPECT_EQ(set.Count(), 0u);
  // 100000 levels make 700000 bytes. A decoder that recursed to the end before checking depth
  // could run out of stack here.
  EXPECT_FALSE(Decode(&set, nest(100000)));
}

// A lone 0x01 would be a cut-off entry if it were decoded, so success shows that the byte is
// ignored. The length -5 must be tested while still signed; as an unsigned number it would be
// huge. The set is filled again before the second call so that the clearing can be seen.
TEST(ValueSetDecode, LengthsBelowOneGiveAnEmptySet) {
  KovoValueSet set;
  set.SetInt("x", 1);
  const uint8_t byte = 0x01;
  EXPECT_TRUE(set.Deserialize(&byte, 0));
  EXPECT_EQ(set.Count(), 0u);
  set.SetInt("x", 1);
  EXPECT_TRUE(set.Deserialize(&byte, -5));
  EXPECT_EQ(set.Count(), 0u);
}

// The second entry replaces the first, which is why the count stays at 1.
TEST(ValueSetDecode, LastDuplicateKeyWins) {
  KovoValueSet set;
  ASSERT_TRUE(
      Decode(&set, FromHex("01 61 02 04 00 00 00 01 00 00 00 01 61 02 04 00 00 00 02 00 00 00")));
  EXPECT_EQ(set.GetInt("a"), 2);
  EXPECT_EQ(set.Count(), 1u);
}

// The set has to keep the payload as it arrived: writing the text back would add or lose bytes,
// for instance the stray third byte of 48 00 69.
TEST(ValueSetDecode, StringWithoutNulReadsAndReencodesAlike) {
  // Odd payload sizes too: the text ends inside its block (ASan watches the read).
  for (const char* hex : {"01 73 10 04 00 00 00 48 00 69 00", "01 73 10 03 00 00 00 48 00 69",
                          "01 73 10 01 00 00 00 48", "01 73 10 00 00 00 00",
                          "01 73 10 06 00 00 00 48 00 00 00 69 00"}) {
    SCOPED_TRACE(hex);
    const Bytes bytes = FromHex(hex);
    KovoValueSet set;
    ASSERT_TRUE(Decode(&set, bytes));
    const std::wstring text = set.GetWString("s");
    // The last case holds H, NUL, i. A bound of 2 means the text may not run through the NUL to
    // all three units, while leaving open how a half unit at the end is treated.
    EXPECT_LE(text.size(), 2u);
    // Empty text is allowed, since the payloads of 0 and 1 bytes hold no whole UTF-16 unit.
    if (!text.empty()) {
      EXPECT_EQ(text[0], L'H');
    }
    EXPECT_EQ(ToHex(Encode(set)), ToHex(bytes));
  }
}

TEST(ValueSetDecode, ScalarsOfTheWrongWidthAreNeverReadPastTheirPayload) {
  KovoValueSet set;
  // A 2-byte Int, a 0-byte Double, a 4-byte Bool: kept for re-encoding, read as absent.
  const Bytes bytes =
      FromHex("01 62 01 04 00 00 00 01 00 00 00 01 64 07 00 00 00 00 01 69 02 02 00 00 00 FF FF");
  ASSERT_TRUE(Decode(&set, bytes));
  EXPECT_EQ(set.GetInt("i"), 0);
  EXPECT_EQ(set.GetDouble("d"), 0.0);
  EXPECT_FALSE(set.GetBool("b"));
  // The preset 7 shows that a failed ReadInt leaves its output alone; a zeroed output would pass
  // unnoticed if this started at 0.
  int32_t value = 7;
  EXPECT_FALSE(set.GetValue("i")->ReadInt(&value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(ToHex(Encode(set)), ToHex(bytes));
  // Rendering must cope with the short payloads too, whatever text it gives them.
  EXPECT_FALSE(set.ToString().empty());
}

// The entry needs 1 + 3 + 1 + 4 + 4 = 13 bytes. The buffer really has 13 while only 12 are
// announced, so a write past the announced capacity changes an 0xEE byte instead of leaving the
// buffer.
TEST(ValueSetEncode, ShortCapacityReportsTheFullSizeAndWritesNothing) {
  KovoValueSet set;
  set.SetWString("Cmd", L"Hi");
  Bytes buffer(13, 0xEE);
  uint32_t size = 12;
  EXPECT_FALSE(set.Serialize(buffer.data(), &size));
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(buffer, Bytes(13, 0xEE));
}

TEST(ValueSetEncode, UnknownTypeCodesAreRefusedAnywhere) {
  for (uint8_t code : {0, 8, 17}) {
    SCOPED_TRACE(code);
    KovoValueSet set;
    // The raw-payload constructor lets the test choose a type code the ordinary setters would not
    // produce. Placing it under a child checks that the refusal travels up from a nested set. The
    // pointer is handed over to the set and not deleted here.
    set.CreateChild("c")->SetValue("bad", new ZHFValue(ZHFValue::RawPayload{}, code, "x", 1));
    Bytes buffer(set.GetSize());
    uint32_t size = static_cast<uint32_t>(buffer.size());
    EXPECT_FALSE(set.Serialize(buffer.data(), &size));
    EXPECT_FALSE(set.SerializeToBuffer(&size));
  }
}

// The length has one byte on the wire, so 255 is the longest key; 256 would be written as 0. A
// refused setter returns false and CreateChild returns null, and neither leaves an entry behind.
TEST(ValueSetKeys, KeysLongerThan255BytesAreRefused) {
  KovoValueSet set;
  EXPECT_TRUE(set.SetInt(std::string(255, 'k'), 1));
  EXPECT_FALSE(set.SetInt(std::string(256, 'k'), 1));
  EXPECT_EQ(set.CreateChild(std::string(300, 'k')), nullptr);
  EXPECT_EQ(set.Count(), 1u);
}

// Where char is signed, "\x80" is negative and a plain char comparison would put it before "a".
// The empty key comes first, and a prefix comes before the longer key.
TEST(ValueSetKeys, OrderIsUnsignedBytewise) {
  KovoValueSet set;
  set.SetInt("\x80", 1);
  set.SetInt("a", 2);
  set.SetInt("", 3);
  set.SetInt("ab", 4);
  std::string key;
  std::vector<std::string> keys;
  // NextEntry accepts null for the value when only keys are wanted.
  while (set.NextEntry(&key, nullptr))
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "ab", "\x80"}));
}

// A wrong type and a missing key look the same to the caller: null, or empty text, with the size
// output still 99. The final count guards against a lookup that inserts, as operator[] of a
// std::map does.
TEST(ValueSetAccess, LookupsNeverCreateEntriesOrTouchOutputs) {
  KovoValueSet set;
  set.SetWString("s", L"text");
  uint32_t size = 99;
  EXPECT_EQ(set.GetArray("s", &size), nullptr);
  EXPECT_EQ(set.GetArray("missing", &size), nullptr);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(set.GetChild("s"), nullptr);
  EXPECT_EQ(set.GetValue("missing"), nullptr);
  EXPECT_EQ(set.GetWString("missing"), L"");
  EXPECT_EQ(set.Count(), 1u);
}

TEST(ValueSetAccess, CreateChildReplacesWhatWasThere) {
  KovoValueSet set;
  set.SetWString("c", L"text");
  KovoValueSet* first = set.CreateChild("c");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Empty());
  first->SetInt("x", 1);
  // The earlier child is replaced, so `first` is not used from here on; only the pointer returned
  // last may be followed.
  KovoValueSet* second = set.CreateChild("c");
  EXPECT_TRUE(second->Empty());
  EXPECT_EQ(set.GetChild("c"), second);
  EXPECT_EQ(set.GetWString("c"), L"");
}

// CopyFrom merges: "kept" survives because the source lacks it, while the integer under "c" gives
// way to the source's child.
TEST(ValueSetCopy, DeepCopyIsCompleteAndIndependent) {
  KovoValueSet source;
  KovoValueSet* child = source.CreateChild("c");
  child->SetString("counted", L"ab");  // keeps its NUL-counted wire size
  child->CreateChild("deeper")->SetInt("n", 5);
  child->SetInt("grown", 2);  // added after the child was stored

  KovoValueSet target;
  target.SetInt("kept", 1);
  target.SetInt("c", 9);
  target.CopyFrom(source);
  EXPECT_EQ(target.GetInt("kept"), 1);
  ASSERT_NE(target.GetChild("c"), nullptr);
  EXPECT_EQ(target.GetChild("c")->GetChild("deeper")->GetInt("n"), 5);
  // Two units and the NUL make 6 bytes. A copy made by way of the text would lose the NUL and give
  // 4.
  EXPECT_EQ(target.GetChild("c")->GetValue("counted")->GetPayloadSize(), 6u);

  KovoValueSet copy(source);
  // Removing from the copy must not reach the source, which it would if the two shared nested
  // sets.
  copy.GetChild("c")->RemoveKey("grown");
  EXPECT_TRUE(source.GetChild("c")->Contains("grown"));
  EXPECT_NE(Encode(copy), Encode(source));

  // Copying a set's own child into it stays sound.
  source.CopyFrom(*source.GetChild("c"));
  // The child's entries now stand at the top level as well. They were read from a set living
  // inside the one being written to.
  EXPECT_EQ(source.GetInt("grown"), 2);
}

TEST(ValueSetWalk, CursorStepsInKeyOrderAndSurvivesClear) {
  KovoValueSet set;
  set.SetInt("b", 2);
  set.SetInt("a", 1);
  set.SetInt("c", 3);
  std::string key;
  ZHFValue* value = nullptr;
  std::string walked;
  while (set.NextEntry(&key, &value))
    walked += key;
  EXPECT_EQ(walked, "abc");
  // Once past the end the cursor stays there until ResetCursor.
  EXPECT_FALSE(set.NextEntry(&key, &value));
  set.ResetCursor();
  ASSERT_TRUE(set.NextEntry(&key, &value));
  ASSERT_TRUE(set.NextEntry(&key, &value));
  set.Clear();
  set.SetInt("z", 1);
  EXPECT_FALSE(set.NextEntry(&key, &value));  // the cursor kept its position 2
  set.ResetCursor();
  EXPECT_TRUE(set.NextEntry(&key, &value));
  EXPECT_EQ(key, "z");

  // The cursor counts positions: an entry added or removed before it moves what comes next.
  KovoValueSet walk;
  for (const char* name : {"a", "c", "e", "g"})
    walk.SetInt(name, 0);
  ASSERT_TRUE(walk.NextEntry(&key, &value));
  ASSERT_TRUE(walk.NextEntry(&key, &value));
  // Two entries have been returned, so the position is 2. With "b" added the order is a, b, c, e,
  // g, and position 2 is "c" for a second time.
  walk.SetInt("b", 0);
  ASSERT_TRUE(walk.NextEntry(&key, &value));
  EXPECT_EQ(key, "c");
  // The position is now 3. Without "a" the order is b, c, e, g, so position 3 is "g" and "e" is
  // never returned.
  walk.RemoveKey("a");
  ASSERT_TRUE(walk.NextEntry(&key, &value));
  EXPECT_EQ(key, "g");
  walk.SetInt("g", 1);  // replacing a value moves nothing
  EXPECT_FALSE(walk.NextEntry(&key, &value));
}

TEST(ValueSetWalk, SerializeToBufferOfAnEmptySet) {
  KovoValueSet set;
  uint32_t size = 77;
  auto bytes = set.SerializeToBuffer(&size);
  // Success gives a non-null pointer even for zero bytes, so callers can take null as failure.
  EXPECT_TRUE(bytes);
  EXPECT_EQ(size, 0u);
  set.SetWString("s", L"x");
  // A setter of another type replaces the whole value: neither type 16 nor the text may remain in
  // the output.
  set.SetBool("s", true);
  bytes = set.SerializeToBuffer(&size);
  EXPECT_EQ(ToHex(bytes.get(), size), "01 73 01 01 00 00 00 01");
}

// Each nesting level adds two spaces before the key and two more after the colon, so "b" has four
// of each. Entries appear in key order, and every one ends in a comma.
TEST(ValueSetText, RendersIndentedWithCrLf) {
  KovoValueSet set;
  set.SetInt("a", 1);
  set.CreateChild("c")->SetWString("b", L"x");
  EXPECT_EQ(set.ToString(), L"{\r\n  a:  1,\r\n  c:{\r\n    b:    x,\r\n  },\r\n}");

  KovoValueSet scalars;
  scalars.SetBool("b", true);
  // 4000000000 lies above the signed 32-bit range and would print as a negative number if treated
  // as an Int; byte 200 below tests the same for arrays.
  scalars.SetUInt("u", 4000000000u);
  scalars.SetInt64("l", -5);
  scalars.SetDouble("d", 0.25);
  const uint8_t bytes[] = {1, 200};
  scalars.SetArray("x", bytes, 2);
  EXPECT_EQ(scalars.ToString(),
            L"{\r\n  b:  1,\r\n  d:  0.250000,\r\n  l:  -5,\r\n  u:  4000000000,\r\n"
            L"  x:  [1, 200],\r\n}");
  EXPECT_EQ(KovoValueSet().ToString(), L"{\r\n}");
}

namespace {

// Fills a set with up to 6 entries. Key lengths are 0, 3 and so on up to 18, with arbitrary bytes
// including NUL. Empty keys can repeat within a set, so replacement is exercised too.
void RandomTree(std::mt19937* random, KovoValueSet* set, int depth) {
  std::uniform_int_distribution<int> count(0, 6), kind(0, 9), byte(0, 255);
  const int entries = count(*random);
  for (int i = 0; i < entries; ++i) {
    std::string key;
    const int keyLength = count(*random) * 3;
    for (int k = 0; k < keyLength; ++k)
      key.push_back(static_cast<char>(byte(*random)));
    switch (kind(*random)) {
      case 0:
        set->SetBool(key, byte(*random) & 1);
        break;
      case 1:
        set->SetInt(key, static_cast<int32_t>((*random)()));
        break;
      case 2:
        // The shift lifts 32 random bits to as many as 52, so that the upper half of the value is
        // used; the unsigned case below reaches 63.
        set->SetInt64(key, static_cast<int64_t>((*random)()) << 20);
        break;
      case 3:
        set->SetUInt(key, (*random)());
        break;
      case 4:
        set->SetUInt64(key, static_cast<uint64_t>((*random)()) << 31);
        break;
      case 5:
        set->SetDouble(key, (*random)() / 7.0);
        break;
      case 6: {
        std::wstring text;
        // Characters run from 0x20 to 0x11F. A NUL must not occur, since SetString gets a bare
        // pointer and would see a shorter text.
        for (int k = 0; k < keyLength; ++k)
          text.push_back(static_cast<wchar_t>(0x20 + byte(*random)));
        if (byte(*random) & 1)
          set->SetWString(key, text);
        else
          set->SetString(key, text.c_str());
        break;
      }
      case 7: {
        // Lengths run from 0 to 30 in steps of 5; for 0, data() may be null.
        std::vector<uint8_t> bytes(static_cast<size_t>(count(*random)) * 5);
        for (auto& b : bytes)
          b = static_cast<uint8_t>(byte(*random));
        set->SetArray(key, bytes.data(), static_cast<int32_t>(bytes.size()));
        break;
      }
      // Kinds 8 and 9 nest a further set. At depth 5 they add nothing, which ends the recursion.
      default:
        if (depth < 5)
          RandomTree(random, set->CreateChild(key), depth + 1);
    }
  }
}

}  // namespace

TEST(ValueSetRoundTrip, DecodeOfEncodeIsTheSameTree) {
  // The seed makes each run repeat the last one, but the standard does not fix how the
  // distributions map the numbers, so another standard library may produce other trees.
  std::mt19937 random(20240601);
  for (int round = 0; round < 300; ++round) {
    KovoValueSet tree;
    RandomTree(&random, &tree, 0);
    const Bytes bytes = Encode(tree);
    KovoValueSet decoded;
    ASSERT_TRUE(Decode(&decoded, bytes));
    EXPECT_EQ(Encode(decoded), bytes);
    EXPECT_EQ(decoded.ToString(), tree.ToString());
    EXPECT_EQ(Encode(KovoValueSet(tree)), bytes);
  }
}

// A repeated child is replaced and not merged: the first "c" holds y and x, the second only z, and
// just z remains. Sorting applies inside children as well, where the size 10 is hexadecimal for
// two 8-byte entries.
TEST(ValueSetDecode, KeysOutOfOrderOrRepeatedComeBackSortedWithTheLastKept) {
  const struct {
    const char* name;
    const char* wire;
    const char* sorted;
  } cases[] = {
      {"two swapped", "01 62 01 01 00 00 00 01 01 61 01 01 00 00 00 00",
       "01 61 01 01 00 00 00 00 01 62 01 01 00 00 00 01"},
      {"repeated around another",
       "01 62 01 01 00 00 00 00 01 61 01 01 00 00 00 00 01 62 01 01 00 00 00 01",
       "01 61 01 01 00 00 00 00 01 62 01 01 00 00 00 01"},
      {"a prefix after its longer key", "02 61 61 01 01 00 00 00 01 01 61 01 01 00 00 00 00",
       "01 61 01 01 00 00 00 00 02 61 61 01 01 00 00 00 01"},
      {"inside a child, a repeated child",
       "01 63 20 10 00 00 00 01 79 01 01 00 00 00 01 01 78 01 01 00 00 00 00 "
       "01 63 20 08 00 00 00 01 7A 01 01 00 00 00 01",
       "01 63 20 08 00 00 00 01 7A 01 01 00 00 00 01"},
      {"inside a child", "01 63 20 10 00 00 00 01 79 01 01 00 00 00 01 01 78 01 01 00 00 00 00",
       "01 63 20 10 00 00 00 01 78 01 01 00 00 00 00 01 79 01 01 00 00 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovoValueSet set;
    ASSERT_TRUE(Decode(&set, FromHex(c.wire)));
    EXPECT_EQ(ToHex(Encode(set)), ToHex(FromHex(c.sorted)));
  }
}

namespace {

// The same tree built value by value, to set beside a decoded one.
void BuildSample(KovoValueSet* set) {
  // The edit tests reach these entries by name, and several follow the pointer from GetChild
  // without a check, so "Facts" and its "Inner" have to stay.
  set->SetWString("Cmd", L"GetInfo");
  KovoValueSet* facts = set->CreateChild("Facts");
  facts->SetWString("Board", L"Board name that needs a block of its own");
  facts->SetUInt("Count", 3);
  KovoValueSet* inner = facts->CreateChild("Inner");
  inner->SetDouble("t", 40.5);
  set->SetInt("Result", 0);
}

Bytes SampleBytes() {
  KovoValueSet set;
  BuildSample(&set);
  return Encode(set);
}

}  // namespace

// The edits build on one another, as both trees are kept through the whole loop. Those that reach
// into "Inner" or remove "Board" must come before the CreateChild edit, which replaces "Facts" and
// all it held.
TEST(ValueSetEdit, ADecodedTreeEditsLikeABuiltOne) {
  // Every edit is made to a tree built value by value and to the same tree decoded; they must
  // stay alike, down to the entries added to, replaced in and removed from the nested sets.
  const std::function<void(KovoValueSet*)> edits[] = {
      [](KovoValueSet* s) { s->GetChild("Facts")->SetWString("Added", L"new"); },
      [](KovoValueSet* s) { s->GetChild("Facts")->SetInt("Count", -1); },
      [](KovoValueSet* s) { s->GetChild("Facts")->GetChild("Inner")->SetBool("a", true); },
      [](KovoValueSet* s) { s->GetChild("Facts")->RemoveKey("Board"); },
      [](KovoValueSet* s) { s->CreateChild("Facts")->SetInt("fresh", 1); },
      [](KovoValueSet* s) { s->RemoveKey("Cmd"); },
      [](KovoValueSet* s) { s->SetWString("Result", L"now a string"); },
      [](KovoValueSet* s) { s->GetChild("Facts")->Clear(); },
      [](KovoValueSet* s) { s->SetInt("A", 1); },
  };
  KovoValueSet built;
  BuildSample(&built);
  KovoValueSet decoded;
  ASSERT_TRUE(Decode(&decoded, SampleBytes()));
  for (size_t i = 0; i < std::size(edits); ++i) {
    // The trees are compared after each edit, so the traced index names the first one at which
    // they part.
    SCOPED_TRACE(i);
    edits[i](&built);
    edits[i](&decoded);
    EXPECT_EQ(ToHex(Encode(decoded)), ToHex(Encode(built)));
    EXPECT_EQ(decoded.ToString(), built.ToString());
  }
}

TEST(ValueSetEdit, ANestedSetTakenOutOfADecodedTreeOutlivesIt) {
  KovoValueSet built;
  BuildSample(&built);
  // The expected bytes come from a built tree, independent of the decoded one that is about to be
  // taken apart.
  const Bytes facts = Encode(*built.GetChild("Facts"));

  KovoValueSet assigned;
  assigned.SetInt("old", 1);
  std::unique_ptr<KovoValueSet> constructed;
  {
    KovoValueSet tree;
    ASSERT_TRUE(Decode(&tree, SampleBytes()));
    // The move takes the contents and leaves an empty "Facts" entry in the tree. Decoding into
    // that tree again must not disturb what `assigned` now holds.
    assigned = std::move(*tree.GetChild("Facts"));
    EXPECT_TRUE(tree.GetChild("Facts")->Empty());
    ASSERT_TRUE(Decode(&tree, SampleBytes()));
    constructed = std::make_unique<KovoValueSet>(std::move(*tree.GetChild("Facts")));
  }
  // The tree is destroyed by now, so anything the two sets still borrowed from it would be gone.
  EXPECT_EQ(ToHex(Encode(assigned)), ToHex(facts));
  EXPECT_EQ(ToHex(Encode(*constructed)), ToHex(facts));
  // Being readable is not enough; a nested set inside the moved one must also still accept new
  // entries.
  assigned.GetChild("Inner")->SetInt("more", 2);
  EXPECT_EQ(assigned.GetChild("Inner")->GetInt("more"), 2);
}

TEST(ValueSetEdit, MovesAndCopiesWithinOneDecodedTree) {
  // Sets of one decoded tree handed to one another: nothing leaks (the leak checker watches) and
  // nothing is read after it went.
  KovoValueSet tree;
  ASSERT_TRUE(Decode(&tree, SampleBytes()));
  // Inner lives inside Facts, so this moves a set into its own descendant. Facts ends up empty,
  // yet stays in the tree at the same address.
  KovoValueSet* facts = tree.GetChild("Facts");
  *facts->GetChild("Inner") = std::move(*facts);
  EXPECT_TRUE(facts->Empty());
  EXPECT_EQ(tree.GetChild("Facts"), facts);

  ASSERT_TRUE(Decode(&tree, SampleBytes()));
  // The copy goes from a set into its own child. Inner then holds Board, Count and a further Inner
  // with the 40.5, so the source must be read in full before the target's old contents go.
  KovoValueSet* inner = tree.GetChild("Facts")->GetChild("Inner");
  *inner = *tree.GetChild("Facts");
  EXPECT_EQ(inner->GetChild("Inner")->GetDouble("t"), 40.5);
  // Here the source lies inside the target: the old contents of the tree may be released only
  // after Facts has been taken out of them.
  tree = std::move(*tree.GetChild("Facts"));
  EXPECT_EQ(tree.GetUInt("Count"), 3u);
  EXPECT_EQ(tree.GetChild("Inner")->GetChild("Inner")->GetDouble("t"), 40.5);
}

TEST(ValueSetEdit, DecodesFromBytesHeldInItself) {
  const Bytes sample = SampleBytes();
  KovoValueSet set;
  set.SetArray("blob", sample.data(), static_cast<int32_t>(sample.size()));
  uint32_t size = 0;
  const uint8_t* blob = set.GetArray("blob", &size);
  // The input bytes belong to a value of the set being overwritten, so they must stay alive until
  // decoding is done, although the old contents are replaced.
  ASSERT_TRUE(set.Deserialize(blob, static_cast<int32_t>(size)));
  EXPECT_EQ(ToHex(Encode(set)), ToHex(sample));

  // And once more from a payload of the decoded tree, into one of its nested sets.
  set.GetChild("Facts")->SetArray("blob", sample.data(), static_cast<int32_t>(sample.size()));
  ASSERT_TRUE(Decode(&set, Encode(set)));
  // The blob now belongs to a decoded tree and the target is a nested set, which covers the same
  // hazard where the storage came from Deserialize.
  KovoValueSet* facts = set.GetChild("Facts");
  blob = facts->GetArray("blob", &size);
  ASSERT_TRUE(facts->Deserialize(blob, static_cast<int32_t>(size)));
  EXPECT_EQ(ToHex(Encode(*facts)), ToHex(sample));
}
