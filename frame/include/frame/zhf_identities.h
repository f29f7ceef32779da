// Identities that the frame and the plug-ins address: the host's own endpoint and the plug-ins
// that others name as destinations or dependencies.
#pragma once

#include "win32/types.h"

// The host service's own endpoint: every plug-in's service identity, the destination of "Query."
// requests, toasts and requests wrapped for the other session.
inline constexpr GUID ServiceRelayId = {
    0xEA96AA9C, 0x93AD, 0x4BB9, {0xA5, 0x39, 0x41, 0xD6, 0x2F, 0x18, 0xED, 0xB7}};

// UsageInsightPlugin: the destination of "InsertData" and "GetUserInfo", a dependency of others.
inline constexpr GUID UsageStorePluginId = {
    0x65565C62, 0x0C9E, 0x4B2F, {0xA8, 0x11, 0xCB, 0xCC, 0x72, 0x9C, 0xA1, 0xCA}};
