// The host services that the usage plug-in's front-end and raw-input paths talk to.
#pragma once

#include "win32/guid.h"

namespace usage {

// {AAAF3325-0C47-4FCB-8975-C52BBC5A4A7A}
inline constexpr GUID GameEventProviderId = {
    0xAAAF3325, 0x0C47, 0x4FCB, {0x89, 0x75, 0xC5, 0x2B, 0xBC, 0x5A, 0x4A, 0x7A}};
// {6FE69556-704A-47A0-8F24-C28D936FDA47}
inline constexpr GUID GUID_CONSOLE_DISPLAY_STATE = {
    0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

}  // namespace usage
