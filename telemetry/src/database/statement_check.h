// The check of a statement that another plug-in sends as "SQLCommand": SQLite's own parser and
// authorizer decide, on an in-memory copy of the database's schema, whether the text is exactly
// one statement of the kind its action names.
#pragma once

#include <string>

enum class StatementKind { CreateTable, InsertInto };

enum class StatementVerdict {
  Accepted,
  Refused,
  // An INSERT whose table the file does not hold: it cannot be checked, and it never runs, as
  // the table probe before it fails.
  TableMissing,
};

// Accepted when `statement` is one CREATE TABLE of `table` whose first column is "datetime"
// (CreateTable), or one INSERT of literal values INTO `table` (InsertInto), and nothing else.
// `schemaOf` is the live database file (its Windows path), whose table definitions the check
// copies; it may be missing. A CREATE TABLE meets the copy without the table it names, so that
// creating an existing table fails where it runs, with the library's own error. `why` says what
// was refused.
StatementVerdict CheckHostStatement(const std::string& schemaOf, StatementKind kind,
                                    const std::wstring& table, const std::wstring& statement,
                                    std::wstring* why);
