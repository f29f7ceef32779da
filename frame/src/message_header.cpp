/*
 * Builds the request and notification headers on zeroed memory, so a byte that is not set here
 * goes out as 0; a notification sets just its target and leaves its kind byte 0.
 */
#include <cstring>

#include "frame/zhf_message_header.h"

ZHFMessageHeader MakeRequestHeader(ZHFSession source, uint8_t target, const GUID& destination) {
  ZHFMessageHeader header;
  std::memset(&header, 0, sizeof header);
  header.kind = static_cast<uint8_t>(ZHFMessageKind::Request);
  header.sourceSession = static_cast<uint8_t>(source);
  header.target = target;
  header.constant = kZHFRequestConstant;
  header.destination = destination;
  return header;
}

ZHFMessageHeader MakeNotificationHeader(uint8_t target) {
  ZHFMessageHeader header;
  std::memset(&header, 0, sizeof header);
  header.target = target;
  return header;
}
