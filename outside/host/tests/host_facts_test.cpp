// The host facts: one format in machine.json, answered with the keys and types that the plug-ins
// read, and refused when a value does not fit its type.
#include <gtest/gtest.h>
#include <algorithm>

#include <fstream>

#include "plat/text.h"
#include "temp_machine.h"
#include "zhfhost/host.h"

namespace {

using zhfhost::QueryOutcome;

// Checks what zhfhost answers to host queries and how a fact of the wrong type is refused. A
// TempMachine is set up from a JSON description whose "host" object holds the facts. Queries then
// go straight to QueryAnswer or, in the first test, travel through the sample plug-in, which asks
// the host on the test's behalf. QueryAnswer is given no machine, so the TempMachine has to exist
// before the query and outlive it. The last test follows bad facts to the two places that refuse
// them: the machine's own check, which ends the process, and zhfhost, which reports the member.
nlohmann::json DemoDescription() {
  std::ifstream file(KOVO_DEMO_MACHINE);
  return nlohmann::json::parse(file);
}

// The outcome is checked with EXPECT, so a mismatch is recorded and the answer is still returned
// for the caller's own checks.
KovoValueSet Ask(const std::wstring& name, QueryOutcome expected = QueryOutcome::Answered) {
  KovoValueSet answer;
  std::wstring error;
  EXPECT_EQ(zhfhost::QueryAnswer(name, &answer, &error), expected)
      << plat::ToUtf8(name) << ": " << plat::ToUtf8(error);
  return answer;
}

std::wstring SamplePath() {
  return plat::FromUtf8(SAMPLE_PLUGIN_PATH);
}

}  // namespace

// Through SamplePlugin's AskHost, on the demo machine: the usage plug-in's row road needs a brand
// of its table (8), a product line of its table (32) and the BIOS year.
TEST(HostFacts, EveryQueryOfThePlugInsAnswersTheDemoMachinesFacts) {
  // Declared before the host, so it is destroyed after it: the plug-in is gone before its machine
  // is.
  plat::testing::TempMachine machine(DemoDescription());
  zhfhost::Host host(nullptr);
  ASSERT_TRUE(host.Load(SamplePath(), ZHFSession::UserSession));
  // The name goes to the plug-in as an AskHost request, the plug-in queries the host, and the
  // host's answer comes back as the bytes of the reply. Last() is the sample, the only plug-in
  // loaded here.
  auto ask = [&](const wchar_t* name) {
    KovoValueSet request;
    request.SetWString("Cmd", L"AskHost");
    request.SetWString("Name", name);
    const zhfhost::ExchangeResult exchange = host.Send(host.Last(), request);
    EXPECT_EQ(exchange.result, 0) << plat::ToUtf8(name);
    KovoValueSet reply;
    EXPECT_TRUE(
        reply.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size())));
    return reply;
  };
  const KovoValueSet model = ask(L"ModelName");
  EXPECT_EQ(model.GetWString("ModelName"), L"KV-Z790 STRATA PRO");
  EXPECT_EQ(model.GetWString("MarketingName"), L"KV-Z790 STRATA PRO WIFI");
  EXPECT_EQ(model.GetWString("SystemFamilyName"), L"KV-Z790 STRATA");
  EXPECT_EQ(ask(L"SerialNumber").GetWString("SerialNumber"), L"KVB23A0917004512");
  EXPECT_EQ(ask(L"Manufacturer").GetWString("Manufacturer"), L"Kovobyn Computer Inc.");
  EXPECT_EQ(ask(L"SystemDeviceUUID").GetWString("SystemDeviceUUID"),
            L"6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6");
  const KovoValueSet productLine = ask(L"ProductLine");
  // JSON only knows numbers, so the value's type has to come from the fact itself: ProductLine is
  // an Int and Year a UInt. The type is checked apart from the value because 32 would look the
  // same in either.
  EXPECT_EQ(productLine.GetValue("ProductLine")->GetType(), ZHFValueType::Int);
  EXPECT_EQ(productLine.GetInt("ProductLine"), 32);
  EXPECT_EQ(ask(L"SubBrand").GetInt("SubBrand"), 8);
  const KovoValueSet bios = ask(L"BiosYear");
  EXPECT_EQ(bios.GetValue("Year")->GetType(), ZHFValueType::UInt);
  EXPECT_EQ(bios.GetUInt("Type"), 2u);
  EXPECT_EQ(bios.GetUInt("Year"), 2024u);
  const KovoValueSet uwp = ask(L"UWPInfo");
  EXPECT_TRUE(uwp.GetBool("IsInstalled"));
  EXPECT_TRUE(uwp.GetBool("PPRead"));
  EXPECT_TRUE(uwp.GetBool("PPAgreed"));
  EXPECT_EQ(uwp.GetWString("Version"), L"3.24.1105.1");
  EXPECT_TRUE(ask(L"AppService").GetBool("Result"));
}

// A notebook of a brand that the device-facts gate accepts, with members left out: a missing
// fact is an unknown query, a fact with some members answers those only.
TEST(HostFacts, MissingFactsAreUnknownQueries) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"host", {{"productLine", 1}, {"subBrand", 1}, {"modelName", "NB"}}}});
  EXPECT_EQ(Ask(L"ProductLine").GetInt("ProductLine"), 1);
  EXPECT_EQ(Ask(L"SubBrand").GetInt("SubBrand"), 1);
  const KovoValueSet model = Ask(L"ModelName");
  // Only modelName is described. The marketing and family names are left out of the answer and not
  // added as empty strings.
  EXPECT_EQ(model.Count(), 1u);
  // "modelName" is the spelling used in the description, not the name of a query, so it is unknown
  // too: the case of the letters counts.
  for (const wchar_t* name :
       {L"BiosYear", L"UWPInfo", L"SerialNumber", L"AppService", L"modelName", L"NoSuchFact"})
    Ask(name, QueryOutcome::Unknown);
}

TEST(HostFacts, FreeFormAnswersKeepTheirTypes) {
  // In a free-form fact the JSON kind decides the type: text, Bool, Int, double, or a child set
  // for an object. An object with "$type" and "value" is one typed value instead, and its number
  // may be written as text, as for the largest unsigned 64-bit value here.
  plat::testing::TempMachine machine(
      nlohmann::json{{"host",
                      {{"appService",
                        {{"Text", "t"},
                         {"Flag", false},
                         {"Count", -7},
                         {"Ratio", 0.5},
                         {"Wide", {{"$type", "U"}, {"value", "18446744073709551615"}}},
                         {"Nested", {{"Inner", "x"}}}}}}}});
  const KovoValueSet answer = Ask(L"AppService");
  EXPECT_EQ(answer.GetWString("Text"), L"t");
  EXPECT_EQ(answer.GetValue("Flag")->GetType(), ZHFValueType::Bool);
  EXPECT_EQ(answer.GetInt("Count"), -7);
  EXPECT_EQ(answer.GetDouble("Ratio"), 0.5);
  EXPECT_EQ(answer.GetUInt64("Wide"), UINT64_MAX);
  // ASSERT is needed because the next line follows this pointer.
  ASSERT_NE(answer.GetChild("Nested"), nullptr);
  EXPECT_EQ(answer.GetChild("Nested")->GetWString("Inner"), L"x");
}

// A value that does not fit is a description error naming the member: never cut to fit, and the
// console stops before it loads anything.
TEST(HostFacts, ValuesThatDoNotFitTheirTypeAreRefused) {
  // `member` is the dotted path that the message must name. The numbers miss their type's range:
  // 5000000000 is above the signed 32-bit limit of 2147483647, 4294967296 is one above the
  // unsigned limit, and 3000000000 is too large for the Int that a plain free-form integer
  // becomes. The last two rows lie inside appService, pass the machine check and are left for
  // zhfhost to refuse.
  const struct {
    const char* name;
    nlohmann::json host;
    const wchar_t* query;
    const char* member;
    // The machine check refuses these when the machine is opened, before zhfhost sees them.
    bool refusedByMachineCheck = false;
  } cases[] = {
      {"ProductLineTooLarge",
       {{"productLine", 5000000000LL}},
       L"ProductLine",
       "host.productLine",
       true},
      {"SubBrandAsText", {{"subBrand", "8"}}, L"SubBrand", "host.subBrand", true},
      {"SubBrandReal", {{"subBrand", 8.5}}, L"SubBrand", "host.subBrand", true},
      {"NegativeYear",
       {{"biosYear", {{"type", 1}, {"year", -1}}}},
       L"BiosYear",
       "host.biosYear.year",
       true},
      {"YearTooLarge",
       {{"biosYear", {{"year", 4294967296LL}}}},
       L"BiosYear",
       "host.biosYear.year",
       true},
      {"BiosYearNotObject", {{"biosYear", 2024}}, L"BiosYear", "host.biosYear", true},
      {"FlagAsText", {{"uwpInfo", {{"PPRead", "yes"}}}}, L"UWPInfo", "host.uwpInfo.PPRead", true},
      {"ModelAsNumber", {{"modelName", 7}}, L"ModelName", "host.modelName", true},
      {"FreeFormIntTooLarge",
       {{"appService", {{"N", 3000000000LL}}}},
       L"AppService",
       "host.appService.N"},
      {"BadTypeLetter",
       {{"appService", {{"N", {{"$type", "u"}, {"value", -1}}}}}},
       L"AppService",
       "host.appService.N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusedByMachineCheck) {
      // Turns the dotted path into the form used by the machine check: "host.biosYear.year"
      // becomes "/host/biosYear/year".
      std::string pointer = std::string("/") + c.member;
      std::replace(pointer.begin(), pointer.end(), '.', '/');
      // Opening such a machine ends the process, so the block runs in a child process. The child
      // must exit with code 1 and name the path on its standard error. Had the machine opened, the
      // block would run to its end without exiting and the check would fail.
      EXPECT_EXIT(
          {
            plat::testing::TempMachine machine(nlohmann::json{{"host", c.host}});
            KovoValueSet answer;
            std::wstring error;
            zhfhost::QueryAnswer(c.query, &answer, &error);
          },
          ::testing::ExitedWithCode(1), pointer);
      // The steps below open the machine in this process, which would end the whole test run for
      // these rows.
      continue;
    }
    plat::testing::TempMachine machine(nlohmann::json{{"host", c.host}});
    KovoValueSet answer;
    std::wstring error;
    EXPECT_EQ(zhfhost::QueryAnswer(c.query, &answer, &error), QueryOutcome::BadFact);
    // A refused fact leaves nothing behind in the answer, not even a part of it.
    EXPECT_TRUE(answer.Empty());
    EXPECT_NE(plat::ToUtf8(error).find(c.member), std::string::npos) << plat::ToUtf8(error);
    std::wstring checked;
    // This check takes no query name: it finds the bad fact before anyone asks for it.
    EXPECT_FALSE(zhfhost::CheckHostFacts(&checked));

    std::vector<std::wstring> errors;
    // Echo asks for no fact at all, and the run still ends with 1, so the facts are checked on
    // every such run and not just when they are used.
    EXPECT_EQ(zhfhost::RunCommandLine(
                  {L"--load", SamplePath(), L"--send", L"Cmd=s:Echo"}, [](const std::wstring&) {},
                  [&](const std::wstring& line) { errors.push_back(line); }),
              1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(plat::ToUtf8(errors.front()).find(c.member), std::string::npos);
  }
}
