// What sets one deliverable's copy of the logger apart from the others. Every deliverable that
// carries the library gives its settings at build time with KVLOG_DELIVERABLE_SETTINGS; the
// library's code is the same in all of them.
#pragma once

#include <cstdint>

namespace kvlog {

enum class SetupTime {
  // The record is set up on the first call of getFileLogger (once per load of the library).
  FirstUse,
  // The record is set up while the library loads, before any other code of the library runs.
  LibraryLoad,
};

enum class EnableLogSwitch {
  // The registry is not read.
  None,
  // "EnableLog" is read and kept beside the logger (m_EnableLog); the set-up does not use it.
  KeptAside,
  // A non-zero "EnableLog", or no key at all, raises the starting level from 1 to 2.
  RaisesLevel,
};

struct LoggerSettings {
  // Below "<all-users folder>\KOVO", one or more levels separated by "\".
  const wchar_t* subFolder;
  // nullptr: the host program's base name followed by the "-logAnthorFile" word. Otherwise the
  // library's own name, whatever the command line says.
  const wchar_t* fixedBaseName;
  // The level after set-up when neither the registry nor the level file change it.
  int32_t startingLevel;
  EnableLogSwitch enableLog;
  // Number of rotation slots; 0 keeps one fixed log file.
  int32_t keepCount;
  SetupTime setupTime;
  // Set-up messages go through the stamped writer instead of the plain one.
  bool stampedSetupMessages;
  // A level file whose buffer cannot be allocated is reported as such.
  bool reportsNoMemory;
};

inline constexpr const wchar_t* kDiagnosisFolder = L"BRISVEL SKARN Diagnosis";

inline constexpr LoggerSettings kPanelHwInfoLogSettings{
    L"ALL", nullptr, 2, EnableLogSwitch::None, 10, SetupTime::FirstUse, false, false};

inline constexpr LoggerSettings kSmartTuneLibLogSettings{
    L"ALL", nullptr, 2, EnableLogSwitch::None, 0, SetupTime::LibraryLoad, false, false};

inline constexpr LoggerSettings kBoardDeskLogSettings{L"BRISVEL SKARN Diagnosis\\BoardDesk",
                                                      nullptr,
                                                      2,
                                                      EnableLogSwitch::KeptAside,
                                                      7,
                                                      SetupTime::LibraryLoad,
                                                      true,
                                                      false};

inline constexpr LoggerSettings kHwInventoryPluginLogSettings{
    L"BRISVEL SKARN Diagnosis\\HwInventory_plugin",
    nullptr,
    1,
    EnableLogSwitch::RaisesLevel,
    7,
    SetupTime::LibraryLoad,
    false,
    false};

// A probe library logs under its own name into the inventory plug-in's folder.
constexpr LoggerSettings ProbeLogSettings(const wchar_t* probeName, bool reportsNoMemory = false) {
  LoggerSettings settings = kHwInventoryPluginLogSettings;
  settings.fixedBaseName = probeName;
  settings.reportsNoMemory = reportsNoMemory;
  return settings;
}

// Defined once by each deliverable (KVLOG_DELIVERABLE_SETTINGS); hidden, so every module that
// carries the library sees its own.
extern const LoggerSettings kDeliverableLogSettings;

}  // namespace kvlog

// In one source file of the deliverable, at namespace scope:
//   KVLOG_DELIVERABLE_SETTINGS(kvlog::kSmartTuneLibLogSettings);
//   KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"DiskMediaProbe", true));
#define KVLOG_DELIVERABLE_SETTINGS(settings) \
  constinit const ::kvlog::LoggerSettings kvlog::kDeliverableLogSettings = (settings)
