/*
 * Checks how FanSpeedSensor pairs the service's fan controls with the speed items of the BIOS.
 * Name matching is tried alone on a table, then the whole pairing runs on a simulated board, whose
 * services must be registered before the sensor is built. The last two tests take away the BIOS
 * items, which gives -1 for the controls, and the fan service, which makes creation throw.
 */
#include <gtest/gtest.h>

#include "acpi_service_testing.h"
#include "fan/FanServiceObject.h"
#include "fan/Fanspeedsensor.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"

namespace {

using nlohmann::json;

struct MatchCase {
  const wchar_t* control;
  std::vector<std::wstring> items;
  // Index into items that MatchControlName must return, -1 when no item fits.
  int match;
};

TEST(FanSpeedSensorMatch, ControlNamesAgainstItemNames) {
  const MatchCase cases[] = {
      {L"CPU Fan", {L"CPU FAN SPEED", L"CHA FAN1"}, 0},  // prefix, ignoring case
      {L"CHA_FAN1", {L"Chassis Fan"}, -1},
      {L"Pump", {L"CPU FAN", L"W_PUMP+"}, 1},         // the item name contains the control's
      {L"SYS_FAN1 Speed", {L"CPU", L"sys_fan1"}, 1},  // the control name contains the item's
      {L"", {L"CPU FAN"}, 0},                         // an empty name matches the first item
      {L"", {}, -1},
      {L"CPU_FAN   ", {L"cpu_fan  "}, 0},  // trailing blanks do not count
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(FanSpeedSensor::MatchControlName(c.control, c.items), c.match)
        << plat::ToUtf8(c.control);
}

class FanSpeedSensorOnABoard : public fan_testing::FanMachine {
 protected:
  FanSpeedSensorOnABoard()
      : FanMachine({{"fans", {{{"name", "CPU_FAN"}}, {{"name", "Pump"}}, {{"name", "CHA_FAN3"}}}},
                    {"bios",
                     {{"groups",
                       {{{"group", 6},
                         {"name", "Speed"},
                         {"items",
                          {{{"id", 0x06030001u}, {"name", "CPU Temperature"}},
                           {{"id", 0x06040002u}, {"name", "W_PUMP+ Speed"}},
                           {{"id", 0x06040003u}, {"name", "CPU_FAN Speed"}}}}}}}}}}) {
    fan_service_testing::RegisterFanService();
    acpi_testing::RegisterAcpiService();
  }
};

TEST_F(FanSpeedSensorOnABoard, PairsEveryControl) {
  FanSpeedSensor sensor;
  ASSERT_EQ(sensor.GetSpeedItems().size(), 2u);  // the temperature is no speed item
  // Indices count within the speed items, not the BIOS list: with the temperature left out,
  // W_PUMP+ is 0 and CPU_FAN is 1. The fans stand in the opposite order, so pairing by position
  // would fail here.
  EXPECT_EQ(sensor.GetSensorIndex(0), 1);
  EXPECT_EQ(sensor.GetSensorIndex(1), 0);
  EXPECT_EQ(sensor.GetSensorIndex(2), -1);
  EXPECT_EQ(sensor.GetSensorIndex(3), -1);  // beyond the controls
  EXPECT_EQ(sensor.GetSensorIndex(-1), -1);
}

TEST(FanSpeedSensorWithoutBios, EveryControlGetsNoSensor) {
  plat::testing::TempMachine machine(json{{"fans", {{{"name", "CPU_FAN"}}, {{"name", "Pump"}}}}});
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  fan_service_testing::RegisterFanService();
  FanSpeedSensor sensor;
  EXPECT_TRUE(sensor.GetSpeedItems().empty());
  EXPECT_EQ(sensor.GetSensorIndex(0), -1);
  EXPECT_EQ(sensor.GetSensorIndex(1), -1);
  CoUninitialize();
}

TEST(FanSpeedSensorWithoutService, CreationRaisesAndLeavesNoInstance) {
  plat::testing::TempMachine machine;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The throw must leave nothing behind, so that the next call builds the instance afresh once the
  // service is registered.
  EXPECT_THROW(FanSpeedSensor::GetInstance(), fan::FanServiceError);
  fan_service_testing::RegisterFanService();
  EXPECT_NE(FanSpeedSensor::GetInstance(), nullptr);
  CoUninitialize();
}

}  // namespace
