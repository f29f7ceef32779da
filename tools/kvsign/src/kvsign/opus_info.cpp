/*
 * Builds DER by hand from the inside out: a text becomes a tagged element, that is wrapped in the
 * tag of its field, and the fields present are joined into one SEQUENCE. SignBytes puts the result
 * among the signer's authenticated attributes.
 */
#include "kvsign/opus_info.h"

#include "kvsign/ossl.h"

namespace kvsign {
namespace {

// A length below 0x80 takes one byte. Longer ones follow an 0x82 byte as two big-endian bytes, so
// 300 bytes of content give 82 01 2C.
std::string Element(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    out.push_back('\x82');
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xFF));
  } else {
    throw SignError("an opus-info text is too long");
  }
  return out + content;
}

std::string BigEndianUtf16(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    auto code = static_cast<uint32_t>(c);
    if (code > 0xFFFF) {
      // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits
      // into D83D and DE00.
      code -= 0x10000;
      const uint32_t units[] = {0xD800 | (code >> 10), 0xDC00 | (code & 0x3FF)};
      for (uint32_t unit : units) {
        out.push_back(static_cast<char>(unit >> 8));
        out.push_back(static_cast<char>(unit & 0xFF));
      }
      continue;
    }
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

}  // namespace

std::string OpusInfoDer(const std::wstring& programName, const std::string& moreInfoUrl,
                        const std::string& publisherUrl) {
  // An empty text adds no field, so three empty texts give the empty SEQUENCE 30 00.
  std::string fields;
  if (!programName.empty())
    fields += Element(0xA0, Element(0x80, BigEndianUtf16(programName)));
  if (!moreInfoUrl.empty())
    fields += Element(0xA1, Element(0x80, moreInfoUrl));
  if (!publisherUrl.empty())
    fields += Element(0xA2, Element(0x80, publisherUrl));
  return Element(0x30, fields);
}

}  // namespace kvsign
