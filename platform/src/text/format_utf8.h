// UTF-8 checks that the text conversions of the layer need beyond plat/text.h: whether bytes are
// strict UTF-8 (for MB_ERR_INVALID_CHARS), and where a byte-limited cut may end without splitting
// a character (for a precision on narrow text).
#pragma once

#include <cstddef>
#include <string_view>

namespace plat::detail {

// True when every byte belongs to a well-formed, shortest-form sequence of a Unicode scalar.
bool IsValidUtf8(std::string_view bytes);

// The length of the longest prefix that does not end inside a multi-byte sequence which the cut
// left incomplete. Broken sequences before the end are kept; the decoder replaces them.
size_t CompleteUtf8Prefix(std::string_view bytes);

}  // namespace plat::detail
