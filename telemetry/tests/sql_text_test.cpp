// What may reach a statement: the literal forms of values, the forms of names, and the check of
// statements that other plug-ins send.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "frame/kovo_value_set.h"
#include "plat/text.h"
#include "sql_text.h"
#include "statement_check.h"

// A value is a signed decimal without exponent, the upper-case word NULL, or text that starts and
// ends with a single quote. Quotes inside such text are accepted here, because StatementLiteral
// doubles them later.
TEST(UsageSqlText, ValuesHaveExactlyOneOfTheThreeLiteralForms) {
  for (const wchar_t* accepted : {L"79", L"-3", L"+4.5", L"0.25", L"7.", L".5", L"NULL", L"''",
                                  L"'604'", L"'It's'", L"'a'); DROP TABLE x; --'"})
    EXPECT_TRUE(IsLiteralValue(accepted)) << accepted;
  // The entry with || starts with a quote but does not end with one, so it fits none of the forms.
  for (const wchar_t* refused :
       {L"", L"It's", L"null", L"1e5", L"0x10", L"79; DROP TABLE x", L"'open", L"1 OR 1",
        L"'a' || 'b", L"-", L".", L"(1)", L"79 -- comment"})
    EXPECT_FALSE(IsLiteralValue(refused)) << refused;
  // The outer quotes stay and each inner one is doubled. In the DROP TABLE example the quote after
  // a would otherwise close the string; doubled, it leaves the rest as plain data.
  EXPECT_EQ(StatementLiteral(L"'It's'"), L"'It''s'");
  EXPECT_EQ(StatementLiteral(L"'a'); DROP TABLE x; --'"), L"'a''); DROP TABLE x; --'");
  EXPECT_EQ(StatementLiteral(L"''"), L"''");
  EXPECT_EQ(StatementLiteral(L"79"), L"79");
}

// Spaces, punctuation, quotes, dots and letters outside ASCII all disqualify a word, so a name
// cannot carry a schema prefix or a second statement.
TEST(UsageSqlText, NamesArePlainWords) {
  EXPECT_TRUE(IsPlainWord(L"Pnel_SysInfo"));
  for (const wchar_t* refused : {L"", L"a b", L"x;y", L"t--", L"\"t\"", L"main.t", L"é"})
    EXPECT_FALSE(IsPlainWord(refused)) << refused;
  // Double quotes around a column name pass with the flag off; single quotes need it on. Even
  // then, the quotes must enclose one name, so a quoted list or an unclosed quote is refused.
  EXPECT_TRUE(IsColumnName(L"\"73pn\"", false));
  EXPECT_FALSE(IsColumnName(L"'73pn'", false));
  EXPECT_TRUE(IsColumnName(L"'73pn'", true));
  EXPECT_FALSE(IsColumnName(L"\"a\" , \"b\"", true));
  EXPECT_FALSE(IsColumnName(L"'a", true));
}

// Keys are compared as numbers: 12 beats 9, though 9 sorts last as text. A key that is no number
// is passed over, and an empty set gives -1.
TEST(UsageSqlText, LargestIndexReadsTheKeysInOnePass) {
  KovoValueSet columns;
  EXPECT_EQ(LargestIndex(columns), -1);
  columns.CreateChild("0")->SetWString("Name", L"freq");
  columns.CreateChild("12")->SetWString("Name", L"x");
  columns.CreateChild("9");
  columns.SetInt("07", 1);
  columns.SetInt("name", 1);
  EXPECT_EQ(LargestIndex(columns), 12);
}

namespace {

// Gives each test a real database file with two tables, as the check takes a path and its answers
// depend on which tables exist.
class HostStatements : public ::testing::Test {
 protected:
  HostStatements() {
    // The process id keeps test programs running at the same time from sharing a file.
    path = (std::filesystem::temp_directory_path() /
            ("usage-check-" + std::to_string(getpid()) + ".db"))
               .string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE UserBehavior (datetime Datetime, freq integer, generic1 text);"
                 "CREATE TABLE Other (a integer);",
                 nullptr, nullptr, nullptr);
    // Closed before the test body starts, so the check opens the file with no other connection on
    // it.
    sqlite3_close(db);
  }
  ~HostStatements() override { std::filesystem::remove(path); }
  std::string path;
};

}  // namespace

TEST_F(HostStatements, OnlyOneStatementOfTheNamedKindPasses) {
  constexpr StatementVerdict kAccepted = StatementVerdict::Accepted;
  constexpr StatementVerdict kRefused = StatementVerdict::Refused;
  struct Case {
    StatementKind kind;
    const wchar_t* table;
    const wchar_t* statement;
    StatementVerdict verdict;
  };
  const Case cases[] = {
      {StatementKind::InsertInto, L"UserBehavior",
       L"INSERT INTO UserBehavior (freq, generic1) VALUES (79, 'It''s')", kAccepted},
      {StatementKind::InsertInto, L"userbehavior", L"INSERT INTO UserBehavior VALUES (1, 2, 3);",
       kAccepted},
      {StatementKind::CreateTable, L"Mine", L"CREATE TABLE Mine (datetime Datetime, b text)",
       kAccepted},
      {StatementKind::CreateTable, L"Mine", L"CREATE TABLE Mine (DateTime text)", kAccepted},
      // An existing table is created again where it runs, and fails there with the library's
      // own words.
      {StatementKind::CreateTable, L"Other", L"CREATE TABLE Other (datetime Datetime)", kAccepted},
      {StatementKind::InsertInto, L"Missing", L"INSERT INTO Missing (a) VALUES (1)",
       StatementVerdict::TableMissing},
      {StatementKind::CreateTable, L"Mine", L"CREATE TABLE Mine (a integer, datetime Datetime)",
       kRefused},
      {StatementKind::CreateTable, L"Mine", L"CREATE TABLE Mine (a integer)", kRefused},
      {StatementKind::InsertInto, L"UserBehavior",
       L"INSERT INTO UserBehavior (freq) VALUES (1); DROP TABLE Other", kRefused},
      {StatementKind::InsertInto, L"UserBehavior", L"INSERT INTO Other (a) VALUES (1)", kRefused},
      {StatementKind::InsertInto, L"UserBehavior",
       L"INSERT INTO UserBehavior (freq) SELECT a FROM Other", kRefused},
      {StatementKind::InsertInto, L"UserBehavior",
       L"INSERT INTO UserBehavior (freq) VALUES (random())", kRefused},
      {StatementKind::InsertInto, L"UserBehavior", L"DROP TABLE UserBehavior", kRefused},
      {StatementKind::InsertInto, L"UserBehavior", L"DELETE FROM UserBehavior", kRefused},
      {StatementKind::InsertInto, L"UserBehavior", L"PRAGMA journal_mode=OFF", kRefused},
      {StatementKind::CreateTable, L"x", L"ATTACH DATABASE '/tmp/evil.db' AS e", kRefused},
      {StatementKind::CreateTable, L"x", L"CREATE TABLE y (datetime Datetime)", kRefused},
      {StatementKind::CreateTable, L"x", L"CREATE TEMP TABLE x (datetime Datetime)", kRefused},
      {StatementKind::CreateTable, L"x", L"CREATE TABLE x AS SELECT * FROM UserBehavior", kRefused},
      {StatementKind::CreateTable, L"x",
       L"CREATE TRIGGER t AFTER INSERT ON Other BEGIN DELETE FROM Other; END", kRefused},
      {StatementKind::CreateTable, L"x", L"CREATE TABLE x (datetime Datetime); CREATE TABLE z (b)",
       kRefused},
      {StatementKind::CreateTable, L"x", L"", kRefused},
      {StatementKind::CreateTable, L"x", L"-- only a comment", kRefused},
  };
  for (const Case& c : cases) {
    std::wstring why;
    EXPECT_EQ(CheckHostStatement(path, c.kind, c.table, c.statement, &why), c.verdict)
        << plat::ToUtf8(c.statement);
    EXPECT_EQ(why.empty(), c.verdict != kRefused) << plat::ToUtf8(c.statement);
  }
  std::wstring why;
  EXPECT_EQ(CheckHostStatement("/nonexistent/x.db", StatementKind::CreateTable, L"Mine",
                               L"CREATE TABLE Mine (datetime Datetime)", &why),
            kAccepted);
}
