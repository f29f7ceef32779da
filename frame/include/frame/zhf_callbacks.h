// The host's callbacks as a plug-in stores them: each is a (function, host context) pair and is
// called with the context first and the plug-in second.
#pragma once

#include <cstdint>

#include "win32/types.h"

struct IZHFLibrary;

// The format's "%s" takes wide text (Windows rules). The frame always passes composed text as the
// argument of a "%s" format, never as the format itself.
typedef HRESULT (*ZHFLogCallback)(void* context, IZHFLibrary* plugin, uint32_t level,
                                  const wchar_t* format, ...);
// Synchronous: the reply is complete when it returns. The reply buffer is allocated with malloc
// and freed by the plug-in with free.
typedef HRESULT (*ZHFSendRequestCallback)(void* context, IZHFLibrary* plugin,
                                          const GUID* destination, const uint8_t* message,
                                          uint64_t messageSize, uint8_t** reply,
                                          uint64_t* replySize);
typedef HRESULT (*ZHFSendNotificationCallback)(void* context, IZHFLibrary* plugin,
                                               const uint8_t* message, uint64_t messageSize);
typedef HRESULT (*ZHFGetPropertyCallback)(void* context, IZHFLibrary* plugin, const wchar_t* name,
                                          uint32_t* type, void* data, uint64_t* size);
typedef HRESULT (*ZHFSetPropertyCallback)(void* context, IZHFLibrary* plugin, const wchar_t* name,
                                          uint32_t type, const void* data, uint64_t size);

// The event-handler setters' host functions. Only the power-setting registration has a call form
// that a plug-in relies on; the others are stored and never called.
typedef HRESULT (*ZHFPowerSettingRegisterCallback)(void* context, const GUID* powerSetting,
                                                   HANDLE* registration);
typedef void (*ZHFHostFunction)();

// The argument of the export OnUninstall; the text belongs to the caller of the function.
typedef void (*ZHFUninstallLogCallback)(const wchar_t* text);

template <typename Function>
struct ZHFCallbackPair {
  Function function = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return function != nullptr; }
};
