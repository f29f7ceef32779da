// The 32-byte header in front of every host message; the encoded value set follows at offset 32
// and runs to the end of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/zhf_types.h"
#include "win32/types.h"

struct ZHFMessageHeader {
  uint8_t kind;           // ZHFMessageKind
  uint8_t sourceSession;  // ZHFSession of the sender
  uint8_t target;         // requests: the target ZHFSession; notifications: the sender's code
  uint8_t constant;       // 2 in requests
  uint8_t unused[12];
  GUID destination;  // in its in-memory byte order
};
static_assert(sizeof(ZHFMessageHeader) == 32, "the header is 32 bytes on the wire");

inline constexpr size_t kZHFHeaderSize = sizeof(ZHFMessageHeader);
inline constexpr uint8_t kZHFRequestConstant = 2;

// Every byte that a writer leaves alone is zero, so no heap contents travel to the host.
ZHFMessageHeader MakeRequestHeader(ZHFSession source, uint8_t target, const GUID& destination);
ZHFMessageHeader MakeNotificationHeader(uint8_t target);
