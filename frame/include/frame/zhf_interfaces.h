// The host's plug-in interfaces, pure abstract classes with their functions in slot order. All
// derive from IUnknown and are found by IID; objects are destroyed only through Release.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "frame/zhf_callbacks.h"
#include "win32/com.h"

// Fixes the binary contract between the host and a plug-in. The QueryLibrary export hands out an
// IZHFLibrary, and QueryInterface on it leads to IZHFPlugin and to whichever optional handler
// interfaces the object supports. Through IZHFPlugin the host installs callbacks, which carry the
// plug-in's calls back, and delivers encoded messages. Both sides call by slot number, so
// reordering, inserting or removing a virtual function breaks binaries built against the earlier
// order.
class KovoValueSet;

// An IID stands for one fixed slot layout. QueryInterface matches it by value at run time, so a
// mistyped digit still compiles and only makes the interface impossible to find.
inline constexpr IID IID_IZHFLibrary = {
    0x0BA8BAB2, 0xE856, 0x473F, {0xA2, 0x01, 0xED, 0x8E, 0x45, 0x6D, 0x3A, 0xC4}};
inline constexpr IID IID_IZHFPlugin = {
    0x16894F40, 0xBA23, 0x4103, {0xBF, 0x0E, 0x07, 0x89, 0x80, 0xD5, 0xA8, 0xAB}};
inline constexpr IID IID_IZHFEventHandler = {
    0x177E1540, 0xB01F, 0x446D, {0x95, 0x14, 0xAF, 0x6D, 0x23, 0xD8, 0xA6, 0x67}};
inline constexpr IID IID_IZHFEventHandlerEx1 = {
    0xFA708192, 0xB3A2, 0x4FF1, {0xBE, 0x3A, 0x7C, 0x55, 0x44, 0x8E, 0x7A, 0x2C}};
inline constexpr IID IID_IZHFEventHandlerEx2 = {
    0x559052A4, 0x480A, 0x48F5, {0x9B, 0xBF, 0xE0, 0x2F, 0x61, 0x6E, 0xDF, 0x2B}};
inline constexpr IID IID_IZHFGlimEventHandler = {
    0x347C6DA8, 0x9257, 0x4BE1, {0x80, 0xB6, 0xF3, 0xD6, 0x31, 0x20, 0xFD, 0x39}};
inline constexpr IID IID_IZHFDependentAttribute = {
    0x26317053, 0x5513, 0x4AEF, {0x93, 0x8B, 0x11, 0x26, 0xAA, 0xAA, 0xCA, 0x6A}};
inline constexpr IID IID_IZHFQLSEventHandler = {
    0x3BE8BB3B, 0x5B83, 0x4F89, {0xB3, 0x4B, 0xC7, 0xEB, 0xFB, 0x87, 0x64, 0xA6}};
inline constexpr IID IID_IZHFDiagnosticsHandler = {
    0x60D5116F, 0x1121, 0x4C11, {0x9E, 0x87, 0xBB, 0xBD, 0x90, 0xF0, 0x51, 0xD1}};
inline constexpr IID IID_IZHFServiceMessageHandler = {
    0x1357C12F, 0x3EC9, 0x41E9, {0xA0, 0xC4, 0xF6, 0x13, 0x7B, 0xD5, 0xC9, 0x97}};

// The power-setting record of a power broadcast: the setting, then its data.
#ifndef PBT_POWERSETTINGCHANGE
#define PBT_POWERSETTINGCHANGE 0x8013
typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  // Stands for DataLength bytes, starting at offset 20. The structure's sizeof is 24 with padding
  // whatever DataLength says, so copying by sizeof cuts off a value longer than 4 bytes.
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;
#endif

// Slots 3 to 7: who the plug-in is.
struct IZHFLibrary : IUnknown {
  virtual HRESULT GetId(GUID* id) = 0;
  virtual HRESULT GetServiceId(GUID* id) = 0;
  // Sizes count wide characters with the NUL.
  virtual HRESULT GetName(wchar_t* buffer, uint64_t* size) = 0;
  virtual HRESULT GetDescription(wchar_t* buffer, uint64_t* size) = 0;
  // Four u32, major first.
  virtual HRESULT GetVersion(uint8_t version[16]) = 0;

 protected:
  // Protected, so deleting through the interface does not compile, and not virtual, because a
  // virtual destructor would take up slots and shift those of IZHFPlugin.
  ~IZHFLibrary() = default;
};

// Slots 8 to 25: life cycle, callbacks, messages and the host's flag queries.
struct IZHFPlugin : IZHFLibrary {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Uninstall() = 0;
  virtual HRESULT SetLogCallback(ZHFLogCallback callback, void* context) = 0;
  // The size includes the 32-byte ZHFMessageHeader: a message of 40 bytes leaves 8 for the value
  // set. Check it for at least 32 before subtracting, and for range before narrowing to the
  // int32_t length that KovoValueSet::Deserialize takes.
  virtual HRESULT OnMessage(IZHFLibrary* sender, const uint8_t* message, uint64_t size,
                            uint8_t** reply, uint64_t* replySize) = 0;
  virtual HRESULT SetSendRequestCallback(ZHFSendRequestCallback callback, void* context) = 0;
  virtual uint32_t GetPluginFlagA() = 0;
  virtual uint32_t GetPluginFlagB() = 0;
  virtual uint32_t GetPluginMask() = 0;
  virtual uint32_t GetPluginFlagC() = 0;
  // The three reserved queries hold slots 20 to 22; without them SetSendNotificationCallback would
  // no longer be at slot 23.
  virtual uint32_t ReservedQueryA() = 0;
  virtual uint32_t ReservedQueryB() = 0;
  virtual uint32_t ReservedQueryC() = 0;
  virtual HRESULT SetSendNotificationCallback(ZHFSendNotificationCallback callback,
                                              void* context) = 0;
  virtual HRESULT SetGetPropertyCallback(ZHFGetPropertyCallback callback, void* context) = 0;
  virtual HRESULT SetSetPropertyCallback(ZHFSetPropertyCallback callback, void* context) = 0;

 protected:
  ~IZHFPlugin() = default;
};

struct IZHFEventHandler : IUnknown {
  virtual void OnSessionChange(uint32_t event) = 0;
  virtual void OnDeviceChange(uint32_t event, const void* data) = 0;
  virtual void OnPowerSettingChange(uint32_t event, const POWERBROADCAST_SETTING* setting) = 0;
  virtual void OnWindowsMessage(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void SetHostCallbackA(ZHFHostFunction function, void* context) = 0;
  virtual void SetHostCallbackB(ZHFHostFunction function, void* context) = 0;
  // Unlike the log, message and property callbacks, this function receives no plug-in pointer,
  // only the context in front of its own arguments.
  virtual void SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                               void* context) = 0;
  virtual void SetHostCallbackC(ZHFHostFunction function, void* context) = 0;
  virtual void SetHostCallbackD(ZHFHostFunction function, void* context) = 0;

 protected:
  ~IZHFEventHandler() = default;
};

// Extends by appending: the base ends at slot 11, this adds 12 and 13, and Ex2 adds 14, so an Ex2
// pointer also serves as either older interface.
struct IZHFEventHandlerEx1 : IZHFEventHandler {
  virtual void OnExtendedEvent(uint32_t event, const void* data) = 0;
  virtual void OnUWPConnectionChange(int connected) = 0;

 protected:
  ~IZHFEventHandlerEx1() = default;
};

struct IZHFEventHandlerEx2 : IZHFEventHandlerEx1 {
  virtual void OnExtendedEvent2(uint32_t event, const void* data) = 0;

 protected:
  ~IZHFEventHandlerEx2() = default;
};

// A lighting message: its action and its attributes by name.
struct ZHFGlimMessage {
  std::wstring action;
  // Standard library objects cross the module boundary here, so host and plug-in must agree on
  // their layout, which means compatible compilers, libraries and build settings.
  std::map<std::wstring, std::wstring> attributes;
};

struct IZHFGlimEventHandler : IUnknown {
  virtual void OnGlimMessage(const ZHFGlimMessage* message) = 0;

 protected:
  ~IZHFGlimEventHandler() = default;
};

struct IZHFDependentAttribute : IUnknown {
  // Must match the array from GetDependencies, whose pointer carries no length: a count of 2 lets
  // the caller read 32 bytes.
  virtual uint32_t GetDependencyCount() = 0;
  // That many plug-in identities.
  virtual const GUID* GetDependencies() = 0;

 protected:
  ~IZHFDependentAttribute() = default;
};

struct ZHFQLSMessage {
  uint32_t code;
  const wchar_t* text;
};

struct IZHFQLSEventHandler : IUnknown {
  virtual void OnQLSMessage(const ZHFQLSMessage* message) = 0;

 protected:
  ~IZHFQLSEventHandler() = default;
};

struct IZHFDiagnosticsHandler : IUnknown {
  virtual void CollectDiagnostics(const wchar_t* folder) = 0;

 protected:
  ~IZHFDiagnosticsHandler() = default;
};

struct IZHFServiceMessageHandler : IUnknown {
  // The data arrives as a live set, not encoded bytes. NextEntry continues from the set's current
  // cursor, so call ResetCursor before a full walk.
  virtual void OnServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) = 0;

 protected:
  ~IZHFServiceMessageHandler() = default;
};

// The exports of every plug-in library.
typedef IZHFLibrary* (*ZHFQueryLibraryFunction)(uint32_t sessionKind);
typedef uint32_t (*ZHFQueryInterfaceVersionFunction)();
typedef BOOL (*ZHFOnUninstallFunction)(ZHFUninstallLogCallback log);
