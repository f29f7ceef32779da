# BoardDesk.dll, the motherboard plug-in. boarddesk_core holds the plug-in's code; the module adds
# the exports and keeps the ACPI entry points of boarddesk_acpi (whole, wherever it is linked).
add_library(boarddesk_core STATIC
  src/BoardDesk.cpp
  src/BoardDeskEvents.cpp
  src/BoardDeskState.cpp
  src/DeviceFramework.cpp
  src/CpuidSdkClient.cpp
  src/CpuidSensorTree.cpp
  src/CpuzMutex.cpp
  src/FanMode.cpp
  src/FileLog.cpp
  src/HardwareMonitorClient.cpp
  src/LandingPage.cpp
  src/Lifecycle.cpp
  src/MonitorLogContext.cpp
  src/PanelHwInfoClient.cpp
  src/PluginPaths.cpp
  src/PowerCommands.cpp
  src/PowerPlanCommands.cpp
  src/PowerSavingCard.cpp
  src/ProcessUtilities.cpp
  src/Reboot.cpp
  src/RebootCommand.cpp
  src/SampleCommands.cpp
  src/ServiceChecks.cpp
  src/SignatureDump.cpp
  src/SignedLibrary.cpp
  src/SmartTune.cpp
  src/StateQueries.cpp
  src/TellarInfo.cpp
  src/TestThreads.cpp
  src/Uninstall.cpp)
target_include_directories(boarddesk_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(boarddesk_core PUBLIC kvframe kvlog panel_hw_info_api cpuidsdk_api kvboard_acpi
                                            boarddesk_invoke_dispatch kvbios_boarddesk kvwin32)

add_library(BoardDesk MODULE src/Exports.cpp)
target_link_libraries(BoardDesk PRIVATE boarddesk_core
                                        $<LINK_LIBRARY:WHOLE_ARCHIVE,boarddesk_acpi>)
target_link_options(BoardDesk PRIVATE -Wl,--no-undefined)
kovo_set_windows_module_name(BoardDesk BoardDesk.dll)

add_subdirectory(tests)
