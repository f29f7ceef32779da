// The telemetry database's five tables: the columns that CreateDB lists for each (the automatic
// leading columns are added by DoCreateTable), in creation order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ColumnDefinition {
  std::wstring name;
  std::wstring type;  // the word written into CREATE TABLE
};

struct TableDefinition {
  const wchar_t* name;
  std::vector<ColumnDefinition> columns;
};

// SysInfo, UserBehavior, Pnel_SysInfo, GameLibrary, Peripheral.
const std::vector<TableDefinition>& TelemetryTables();

// The automatic leading columns of a table, as (name, type word).
std::vector<ColumnDefinition> AutomaticColumns(const std::wstring& table);
