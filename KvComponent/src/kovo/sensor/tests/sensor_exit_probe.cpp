// Prints the lists as the process-wide client shows them, asks for a second sample and returns
// from main while the polling thread is still running.
#include <cstdio>

#include "Sensor.h"

int main() {
  mirel::TempSensor& temperatures = mirel::TempSensor::GetInstance();
  mirel::FanSensor& fans = mirel::FanSensor::GetInstance();
  std::printf("temperatures=%d fans=%d\n", temperatures.Count(), fans.Count());
  for (int i = 0; i < temperatures.Count(); ++i)
    std::printf("temperature %s %d\n", temperatures.GetName(i).c_str(), temperatures.GetValue(i));
  for (int i = 0; i < fans.Count(); ++i)
    std::printf("fan %s %d\n", fans.GetName(i).c_str(), fans.GetValue(i));
  temperatures.Refresh();
  std::fflush(stdout);
  return 0;
}
