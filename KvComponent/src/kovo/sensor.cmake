# The hardware-monitor sensor client of the fan library: the zzHMLib.dll client with its polling
# thread, and the temperature and fan lists over it.
add_library(kvsensor STATIC
  sensor/Sensor.cpp
  sensor/SensorAnsiText.cpp
  sensor/SensorHardwareMonitor.cpp
  sensor/SensorProbeData.cpp)
target_include_directories(kvsensor PUBLIC ${CMAKE_CURRENT_LIST_DIR}/sensor)
target_link_libraries(kvsensor PUBLIC kvwin32)

add_subdirectory(sensor/tests)
