// Starts the polling thread of this module's own client; unloading the module must stop it.
#include "Sensor.h"
#include "kovo/export.h"

KOVO_EXPORT_C int StartSensorPolling() {
  mirel::TempSensor& temperatures = mirel::TempSensor::GetInstance();
  temperatures.Refresh();
  return temperatures.Count();
}
