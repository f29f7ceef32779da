// The telemetry database's five tables: the columns that CreateDB lists for each (the automatic
// leading columns are added by DoCreateTable), in creation order.
#pragma once

#include <string>
#include <vector>

struct ColumnDefinition {
  const wchar_t* name;
  const wchar_t* type;
};

struct TableDefinition {
  const wchar_t* name;
  std::vector<ColumnDefinition> columns;
};

// SysInfo, UserBehavior, Pnel_SysInfo, GameLibrary, Peripheral.
const std::vector<TableDefinition>& TelemetryTables();

// The automatic leading columns of a table, as (name, type word).
std::vector<ColumnDefinition> AutomaticColumns(const std::wstring& table);
