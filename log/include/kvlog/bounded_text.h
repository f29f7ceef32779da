// Text written into a caller's buffer of known size: never past its end, always terminated, and
// narrow text cut between two UTF-8 characters, so what the caller reads is still valid text.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvlog {

// The length of the longest prefix of `text` that takes at most `maxBytes` bytes and does not
// split a UTF-8 sequence.
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes);

// Copies as much of `text` as fits into `out` of `capacity` units before the terminator, narrow
// text cut at a character boundary; the units written, without the terminator. Nothing is written
// to a null or empty buffer.
size_t CopyBounded(char* out, size_t capacity, std::string_view text);
size_t CopyBounded(wchar_t* out, size_t capacity, std::wstring_view text);

}  // namespace kvlog
