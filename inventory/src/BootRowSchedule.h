// When a later run sends the boot rows: at most once in 60 days after the last accepted one. The
// stored time is the decimal of the low 32 bits of a time in seconds since 1970, so the age is
// taken on 32 bits and stays right after 2038.
#pragma once

#include <cstdint>
#include <string>

namespace inventory {

inline constexpr uint32_t kSixtyDays = 5184000;

enum class BootRow { kStatus, kStatistic };

// A stored time's text as the low 32 bits; false for an empty text or one that is no number.
bool ParseStoredTime(const std::wstring& text, uint32_t* time);

// True when the row is due at `now`: no usable stored time, or an age past 60 days (the status
// row), or of at least 60 days (the statistic row).
bool BootRowDue(BootRow row, const std::wstring& storedTime, uint32_t now);

}  // namespace inventory
