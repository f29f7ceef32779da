// A bounded reader of the argument records that the ACPI service answers with (a u32 total size,
// a u32 argument count, then the arguments: u16 type, u16 length, the data, padding to at least 4
// data bytes and 4 more). The bytes come from outside the system, so every step is checked: an
// argument is read only when its header and its data lie inside the smaller of the record's own
// size, the bytes received and the buffer, and a text only when its NUL lies inside its length.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kArgumentNumber = 0;
inline constexpr uint16_t kArgumentText = 1;
inline constexpr size_t kAcpiRecordCapacity = 4096;

struct RecordArgument {
  uint16_t type = 0;
  uint16_t length = 0;
  const uint8_t* data = nullptr;  // `length` bytes, at least 4 readable
};

class ArgumentRecordReader {
 public:
  // `received` is the number of bytes of `record` that hold the service's answer. False when not
  // even the 8-byte head is there.
  bool Open(const uint8_t* record, size_t received);
  uint32_t DeclaredCount() const { return count_; }
  // Reads the argument at the cursor and moves past it; false (the cursor stays) when it does not
  // lie inside the record.
  bool Next(RecordArgument* argument);
  bool NextNumber(uint32_t* value);
  // The text's NUL must lie inside its length; `text` points into the record.
  bool NextText(const char** text);
  // The step from one argument to the next, as the service lays them out.
  static size_t ArgumentStep(uint16_t length) { return length < 5 ? 12 : size_t{length} + 8; }

 private:
  const uint8_t* record_ = nullptr;
  size_t end_ = 0;
  size_t offset_ = 0;
  uint32_t count_ = 0;
};

uint32_t ReadLe32(const uint8_t* bytes);
