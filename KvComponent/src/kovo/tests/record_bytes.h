// Description records written byte by byte for the tests, independent of the system's builders,
// including malformed ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Arguments gather in args_ in call order and the header is added by Bytes(), so a chain can be
// extended or copied out at any point.
class RecordBytes {
 public:
  RecordBytes& Number(uint32_t value) {
    Put16(0);
    Put16(4);
    Put32(value);
    Put32(0);
    ++count_;
    return *this;
  }
  RecordBytes& Text(const std::string& text) {
    Put16(1);
    Put16(static_cast<uint16_t>(text.size() + 1));
    args_ += text;
    args_.push_back('\0');
    // The length includes the NUL, but the padding up to 4 bytes is not counted in it: "A" has
    // length 2 and two bytes of padding.
    for (size_t n = text.size() + 1; n < 4; ++n)
      args_.push_back('\0');
    Put32(0);
    ++count_;
    return *this;
  }
  // An argument header with any type and length, and `data` after it.
  RecordBytes& Raw(uint16_t type, uint16_t length, const std::string& data) {
    Put16(type);
    Put16(length);
    args_ += data;
    ++count_;
    return *this;
  }
  RecordBytes& Count(uint32_t count) {
    // Changes the header's count alone, so it can claim more arguments than were written.
    count_override_ = count;
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::string all;
    // The 8 bytes are the size and count fields themselves.
    uint32_t size = static_cast<uint32_t>(8 + args_.size());
    uint32_t count = count_override_ ? *count_override_ : count_;
    for (uint32_t v : {size, count})
      for (int i = 0; i < 4; ++i)
        all.push_back(static_cast<char>(v >> (8 * i)));
    all += args_;
    return std::vector<uint8_t>(all.begin(), all.end());
  }

 private:
  void Put16(uint16_t v) {
    args_.push_back(static_cast<char>(v));
    args_.push_back(static_cast<char>(v >> 8));
  }
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      args_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string args_;
  uint32_t count_ = 0;
  std::optional<uint32_t> count_override_;
};

// A decimal float word.
inline uint32_t Decimal(int32_t mantissa, int power) {
  // The power becomes the top byte in two's complement and the mask keeps the mantissa's sign bits
  // out of it: Decimal(100, -1) is 0xFF000064, Decimal(-2, 0) is 0x00FFFFFE.
  return static_cast<uint32_t>(static_cast<uint8_t>(power)) << 24 |
         (static_cast<uint32_t>(mantissa) & 0xFFFFFF);
}

inline std::vector<uint8_t> NumberRecord(uint32_t id, uint32_t minimum, uint32_t increment,
                                         uint32_t entries,
                                         const std::vector<std::string>& extras = {}) {
  RecordBytes record;
  record.Number(id).Text("Item").Number(0).Number(0).Number(minimum).Number(increment).Number(
      entries);
  // Without extras no count is written at all, which leaves seven arguments.
  if (!extras.empty()) {
    record.Number(static_cast<uint32_t>(extras.size()));
    for (const std::string& text : extras)
      record.Text(text);
  }
  return record.Bytes();
}
