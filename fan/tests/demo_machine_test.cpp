// The demo machine's fans as the fan engine sees them: the description that `make demo` lays out.
#include <gtest/gtest.h>

#include "fan/CommonUtility.h"
#include "fan/FanServiceObject.h"
#include "fan/Fancalibrationdatamanager.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"

namespace {

// The parser throws on a missing or malformed file, so such a demo machine already fails in the
// fixture's constructor.
nlohmann::json DemoDescription() {
  std::ifstream file(std::string(KOVO_DEMO_MACHINE) + "/machine.json");
  return nlohmann::json::parse(file);
}

class DemoMachine : public fan_testing::FanMachine {
 protected:
  // The description goes to the base class, so the machine has it before the service is
  // registered.
  DemoMachine() : FanMachine(DemoDescription()) {
    fan_service_testing::RegisterFanService();
    std::ifstream calibration(std::string(KOVO_DEMO_MACHINE) + "/files/FanCalibrationData.xml");
    std::stringstream text;
    text << calibration.rdbuf();
    WriteCalibration(text.str());
  }
};

TEST_F(DemoMachine, CpuFanPumpAndDualModeChassisFan) {
  fan::AutoObject controls = fan::CreateFanService().GetObject(L"Controls");
  // The checks below index controls 0 to 2, so a wrong count ends the test here.
  ASSERT_EQ(controls.Count(), 3);
  EXPECT_EQ(controls.Item(0).Get(L"Name").AsText(), L"CPU_FAN");
  EXPECT_EQ(GetPumpFanIndex(), 1);
  EXPECT_EQ(controls.Item(2)
                .GetObject(L"Profiles")
                .Item(4)
                .GetObject(L"FanCurve")
                .GetObject(L"FanCurve")
                .Count(),
            4);
  EXPECT_TRUE(ReadHasTune());
  EXPECT_FALSE(IsDualModeEnabledInCalibration());  // fan 0 is no dual-mode fan

  for (int fan = 0; fan < 3; ++fan) {
    // A fresh, reset record for each fan, so that a value missing from one entry cannot show the
    // previous fan's.
    FcFanInfo info;
    info.Reset();
    EXPECT_TRUE(info.ReadCalibration(fan)) << fan;
    EXPECT_EQ(info.dualModeEnable, fan == 2) << fan;
  }
}

}  // namespace
