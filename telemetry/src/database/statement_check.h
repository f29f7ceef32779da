// The check of a statement that another plug-in sends as "SQLCommand": SQLite's own parser and
// authorizer decide, on an in-memory copy of the database's schema, whether the text is exactly
// one statement of the kind its action names.
#pragma once

#include <string>

enum class StatementKind { CreateTable, InsertInto };

// True when `statement` is one CREATE TABLE of `table` (CreateTable) or one INSERT of literal
// values INTO `table` (InsertInto), and nothing else. `schemaOf` is the live database file (its
// Windows path), whose table definitions the check copies; it may be missing. `why` says what was refused.
bool CheckHostStatement(const std::string& schemaOf, StatementKind kind, const std::wstring& table,
                        const std::wstring& statement, std::wstring* why);
