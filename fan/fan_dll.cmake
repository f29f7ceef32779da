# FAN.dll: the fan mode switch over the fan data library. Its objects live until the process ends
# and the module is never unmapped once loaded, so that FreeLibrary at the end of FanModeRunner
# cannot run into FAN's state and turn a successful switch into a failed run.
add_library(kvfan_control STATIC src/Fcfancontrol.cpp src/Fcfanmanager.cpp)
target_link_libraries(kvfan_control PUBLIC kvfan kvsensor)

add_library(FAN MODULE src/FAN.cpp)
target_link_libraries(FAN PRIVATE kvfan_control kvmultilangdll)
target_link_options(FAN PRIVATE -Wl,-z,nodelete -Wl,--no-undefined)
kovo_set_windows_module_name(FAN FAN.dll)

include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fan_dll_tests.cmake)
