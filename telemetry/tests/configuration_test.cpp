// Reading the configuration line and the list rule of its texts.
#include <gtest/gtest.h>

#include "configuration.h"
#include "text_conversion.h"

TEST(UsageConfiguration, KnownKeysOfTheFirstLineAndTheirDefaults) {
  UsageConfiguration config;
  EXPECT_EQ(ReadSettingLine("{\"version\":\"2\",\"limitUpdateDay\":3,\"autoCheckDelayMins\":5,"
                            "\"deviceYearSys\":2019,\"deviceYearPnel\":2030,"
                            "\"modelName\":\"A,,B\\r\\nC\",\"freq\":\"79,81\",\"other\":1,"
                            "\"testUploadServer\":\"upload-2.kovo.test\"}",
                            &config),
            ConfigReadOutcome::Read);
  EXPECT_EQ(config.m_version, "2");
  EXPECT_EQ(config.m_limit_update_day, 3);
  EXPECT_EQ(config.m_Filter_LimitUpdateDay, 3);
  EXPECT_EQ(config.m_autoUpdateTimer, 300000u);
  EXPECT_EQ(config.m_Filter_DeviceYearSys, 2019);
  EXPECT_EQ(config.m_Filter_DeviceYearPnel, 2030);
  EXPECT_EQ(config.m_Filter_ModelNameList, (std::vector<std::string>{"A", "B", "\nC"}));
  EXPECT_EQ(config.m_Filter_FreqList, (std::vector<std::string>{"79", "81"}));
  EXPECT_EQ(config.m_testUploadServer, L"upload-2.kovo.test");

  UsageConfiguration defaults;
  EXPECT_EQ(ReadSettingLine("{}", &defaults), ConfigReadOutcome::Read);
  EXPECT_EQ(defaults.m_limit_update_day, 4);
  EXPECT_EQ(defaults.m_autoUpdateTimer, 3600000u);
  EXPECT_EQ(defaults.m_testUploadServer, L"");
}

// The test server's name reaches the registry and the upload client's URLs: anything but a plain
// host name leaves debug uploads without a server.
TEST(UsageConfiguration, TheTestUploadServerIsAPlainHostName) {
  const std::string tooLong(254, 'a');
  for (const std::string& name :
       {std::string("upload.kovo.test/evil"), std::string("host:9"), std::string(""),
        std::string("a b"), std::string("h\\u00e9.test"), tooLong}) {
    UsageConfiguration config;
    EXPECT_EQ(ReadSettingLine("{\"testUploadServer\":\"" + name + "\"}", &config),
              ConfigReadOutcome::Read);
    EXPECT_EQ(config.m_testUploadServer, L"") << name;
  }
}

TEST(UsageConfiguration, BrokenLinesKeepTheDefaultsAndOtherTypesAreSkipped) {
  for (const char* line : {"{\"limitUpdateDay\": 3", "[1,2]", "", "limitUpdateDay=3"}) {
    UsageConfiguration config;
    EXPECT_EQ(ReadSettingLine(line, &config), ConfigReadOutcome::OtherFailure) << line;
    EXPECT_EQ(config.m_limit_update_day, 4) << line;
  }
  UsageConfiguration config;
  EXPECT_EQ(
      ReadSettingLine("{\"limitUpdateDay\":\"3\",\"freq\":7,\"deviceYearSys\":1e99}", &config),
      ConfigReadOutcome::Read);
  EXPECT_EQ(config.m_limit_update_day, 4);
  EXPECT_TRUE(config.m_Filter_FreqList.empty());
  EXPECT_EQ(config.m_Filter_DeviceYearSys, 0);
}

TEST(UsageConfiguration, SplittingDropsEmptyPieces) {
  EXPECT_EQ(SplitPieces(",,a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitPieces(",,,", ",").empty());
  EXPECT_TRUE(SplitPieces("", ",").empty());
}

TEST(UsageTextConversion, NarrowTextsAreReadInTheSimplifiedChineseCodePage) {
  EXPECT_EQ(NarrowToWide("1.5"), L"1.5");
  EXPECT_EQ(NarrowToWide("\xD6\xD0"), L"\u4E2D");
  EXPECT_EQ(NarrowToWide("\xFF"), L"");
}
