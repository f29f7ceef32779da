# The fan mode switch in the test's own process (FAN's exports compiled into the test), and
# FanModeRunner with the real FAN.dll beside it. Each case runs in a process of its own, as CTest
# runs them: FAN's fan manager lives for the whole process.
kovo_add_test(fan_mode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fan_mode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/FAN.cpp
  LIBS kvfan_control kvmultilangdll kvfanservice_testing kvacpi_testing kvwin32_testing)
target_compile_definitions(fan_mode_test PRIVATE
  FAN_TEST_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures"
  KOVO_DEMO_MACHINE="${PROJECT_SOURCE_DIR}/machines/demo"
  FAN_GOLDEN_FOLDER="${CMAKE_CURRENT_LIST_DIR}/golden"
  FAN_MODULE_PATH="$<TARGET_FILE:FAN>"
  MULTILANG_MODULE_PATH="$<TARGET_FILE:KvMultiLang>"
  RUNNER_PATH="$<TARGET_FILE:FanModeRunner>")
add_dependencies(fan_mode_test FAN FanModeRunner KvMultiLang)

# The fan control's writes off the demo's mode-switch roads, each case in a process of its own.
kovo_add_test(fan_apply_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fan_apply_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sensor_name_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../src/FAN.cpp
  LIBS kvfan_control kvmultilangdll kvfanservice_testing kvacpi_testing kvwin32_testing)
target_compile_definitions(fan_apply_test PRIVATE
  FAN_TEST_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures"
  KOVO_DEMO_MACHINE="${PROJECT_SOURCE_DIR}/machines/demo"
  FAN_GOLDEN_FOLDER="${CMAKE_CURRENT_LIST_DIR}/golden"
  FAN_MODULE_PATH="$<TARGET_FILE:FAN>"
  TRN4_MODULE_PATH="$<TARGET_FILE:trn4_fan_calibration>"
  ZZHMLIB_PATH="$<TARGET_FILE:zzHMLib>")
add_dependencies(fan_apply_test FAN trn4_fan_calibration zzHMLib)
