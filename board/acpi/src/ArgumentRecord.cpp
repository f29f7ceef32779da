/*
 * Walks the arguments of a received record without leaving its bytes. Open fixes the end of the
 * walk, and Next checks one argument against that end and moves the cursor, which the number and
 * text readers build on. The declared count is stored but does not stop the walk.
 */
#include "board/ArgumentRecord.h"

#include <algorithm>
#include <cstring>

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool ArgumentRecordReader::Open(const uint8_t* record, size_t received) {
  record_ = record;
  end_ = 0;
  offset_ = 8;
  count_ = 0;
  if (record == nullptr || received < 8)
    return false;
  size_t declared = ReadLe32(record);
  // The smallest limit wins: a record that declares 4000 bytes, of which 14 were received, ends at
  // 14.
  end_ = std::min({declared, received, kAcpiRecordCapacity});
  count_ = ReadLe32(record + 4);
  return true;
}

bool ArgumentRecordReader::Next(RecordArgument* argument) {
  if (record_ == nullptr || offset_ + 4 > end_)
    return false;
  uint16_t type = static_cast<uint16_t>(record_[offset_] | record_[offset_ + 1] << 8);
  uint16_t length = static_cast<uint16_t>(record_[offset_ + 2] | record_[offset_ + 3] << 8);
  // Data takes at least 4 bytes, even for a shorter length, so NextNumber can read four bytes
  // whatever the length says.
  size_t dataEnd = offset_ + 4 + std::max<size_t>(length, 4);
  if (dataEnd > end_)
    return false;
  argument->type = type;
  argument->length = length;
  argument->data = record_ + offset_ + 4;
  offset_ += ArgumentStep(length);
  return true;
}

bool ArgumentRecordReader::NextNumber(uint32_t* value) {
  RecordArgument argument;
  if (!Next(&argument))
    return false;
  *value = ReadLe32(argument.data);
  return true;
}

bool ArgumentRecordReader::NextText(const char** text) {
  size_t saved = offset_;
  RecordArgument argument;
  if (!Next(&argument))
    return false;
  // The NUL must lie inside the length, since the caller gets a plain pointer into the record. On
  // failure the cursor goes back, so the same argument can be read another way.
  if (argument.length == 0 || memchr(argument.data, 0, argument.length) == nullptr) {
    offset_ = saved;
    return false;
  }
  *text = reinterpret_cast<const char*>(argument.data);
  return true;
}
