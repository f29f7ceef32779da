#include <cassert>

#include "system/DMI.h"

namespace qv {

namespace {
constexpr BYTE kEndOfTable = 127;
constexpr BYTE kShortestStructure = 4;  // type, length, handle
}  // namespace

bool DmiHelp::Open() {
  assert(!IsOpen());
  if (IsOpen())
    return false;
  DWORD length = 0;
  const BYTE* table = GetTable(&length);
  if (table == nullptr) {
    Release();
    return false;
  }
  start_ = table;
  current_ = table;
  length_ = length;
  Settle();
  return true;
}

void DmiHelp::Close() {
  if (!IsOpen())
    return;
  Release();
  start_ = current_ = next_ = nullptr;
  length_ = 0;
}

void DmiHelp::Settle() {
  next_ = nullptr;
  const BYTE* end = start_ + length_;
  if (current_ >= end || static_cast<size_t>(end - current_) < kShortestStructure)
    return;
  BYTE formatted = current_[1];
  if (formatted < kShortestStructure || formatted > end - current_)
    return;
  // The string set ends with an empty string: two NULs in a row, the first one possibly being
  // the end of the formatted area's last string.
  for (const BYTE* at = current_ + formatted; at + 1 < end; ++at) {
    if (at[0] == 0 && at[1] == 0) {
      next_ = at + 2;
      return;
    }
  }
}

bool DmiHelp::IsDone() const {
  assert(IsOpen());
  if (!IsOpen() || next_ == nullptr)
    return true;
  return current_[0] == kEndOfTable || current_ >= start_ + length_;
}

void DmiHelp::Next() {
  assert(IsOpen());
  if (IsDone())
    return;
  current_ = next_;
  Settle();
}

BYTE DmiHelp::GetType() const {
  assert(!IsDone());
  return IsDone() ? 0 : current_[0];
}

BYTE DmiHelp::GetLength() const {
  return IsDone() ? 0 : current_[1];
}

const BYTE* DmiHelp::GetStructure() const {
  assert(!IsDone());
  return IsDone() ? nullptr : current_;
}

std::string DmiHelp::GetString(int n) const {
  assert(!IsDone());
  if (n <= 0 || IsDone())
    return std::string();
  const BYTE* at = current_ + current_[1];
  const BYTE* stringsEnd = next_ - 1;  // the last NUL of the set
  for (int index = 1; at < stringsEnd && *at != 0; ++index) {
    const BYTE* text = at;
    while (at < stringsEnd && *at != 0)
      ++at;
    if (index == n)
      return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(at - text));
    ++at;  // past this string's NUL
  }
  return std::string();
}

}  // namespace qv
