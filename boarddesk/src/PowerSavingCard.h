// The power-saving card: one thread with a hidden window that marks a suspend in the card's INI
// file and, once the machine is back, writes the stored CPU power-saving choice to the BIOS. The
// power commands share its INI file, its BIOS items and its vendor test.
#pragma once

#include <string>

#include "BiosInterface.h"
#include "frame/zhf_callbacks.h"
#include "win32.h"

namespace boarddesk {

enum class CpuVendor { Amd, Intel, Other };

// From CPUID leaf 0; only AMD and Intel boards have the power items.
CpuVendor GetCpuVendor();

// The power items of BIOS group 11, by what they hold.
enum class PowerItem {
  Switch,  // CPU power saving, 1 on; bit 30 of its flag word is the CPU flag
  Limit,   // power limit in watts
  Figure,  // power figure in tenths
  Flag,    // 0 when the power limit is set by hand
};

// Null on another vendor or when the BIOS does not offer the item.
BiosItemW* FindPowerItem(PowerItem item, CpuVendor vendor);

inline constexpr const wchar_t* kCardSection = L"Power Saving Card";
inline constexpr const wchar_t* kStatusKey = L"CpuPowerSavingStatus";
inline constexpr const wchar_t* kWndProcSection = L"WndProc";
inline constexpr const wchar_t* kSuspendKey = L"S3_S4";

// "<plug-in folder>\PowerSavingCard.ini"; empty when the folder is unknown.
std::wstring GetPowerSavingCardIniPath();
bool IsFileExist(const std::wstring& path);
// The empty text when the file or the value is missing.
std::wstring ReadCardSetting(const wchar_t* section, const wchar_t* key);
void WriteCardSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value);

// Writes the switch item for "ON" (1) or any other text except "MANUAL" (0).
void SWSetCpuPowerSavingStatus(std::wstring status);
// Stores "MANUAL" when the BIOS says the power limit is set by hand.
void checkPptPsFlagFromBIOS();

DWORD WINAPI ThreadFunction(LPVOID);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// At most one card thread runs in the process: a start while it runs does nothing. It runs until
// the last plug-in object goes or the library unloads; the stop closes its window and waits for
// the thread to leave this library's code.
void StartPowerSavingCardThread();
void StopPowerSavingCardThread();
// The card's lines also go to the host's log of this plug-in object, until it clears them.
void SetCardHostLog(ZHFLogCallback function, void* context, IZHFLibrary* plugin);
void ClearCardHostLog(IZHFLibrary* plugin);
// Plug-in objects count themselves, so that the last one to go stops the thread.
void PluginObjectCreated();
void PluginObjectDestroyed();

}  // namespace boarddesk
