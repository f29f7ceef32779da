#include "schema.h"

namespace {

// One table's listed columns from "name type, name type, ...": the lists read as the columns of a
// CREATE TABLE, and every table is built by this one rule.
TableDefinition Table(const wchar_t* name, std::wstring_view list) {
  TableDefinition table{name, {}};
  while (!list.empty()) {
    const size_t comma = list.find(L',');
    std::wstring_view column = list.substr(0, comma);
    list = comma == std::wstring_view::npos ? std::wstring_view() : list.substr(comma + 1);
    while (!column.empty() && column.front() == L' ')
      column.remove_prefix(1);
    const size_t blank = column.find(L' ');
    table.columns.push_back(
        {std::wstring(column.substr(0, blank)), std::wstring(column.substr(blank + 1))});
  }
  return table;
}

}  // namespace

const std::vector<TableDefinition>& TelemetryTables() {
  static const std::vector<TableDefinition> tables = {
      Table(L"SysInfo",
            L"freq integer, smart_health text, CPU_Utilization integer, CPU_Frequency integer, "
            L"GPU_Utilization integer, GPU_Frequency integer, GPU_temperature integer, "
            L"GPU_Powersaving_status integer, app_version text, VXservice_version text, "
            L"QLservice_version text, Omaha_version text, Data_Units_Written integer, "
            L"app_state text, theme_type text, brand text, \"73pn\" text, "
            L"vx_service_status text, os_activated text"),
      Table(L"UserBehavior",
            L"freq integer, Ventrix_Mode text, usb_port_id integer, pid text, vid text, "
            L"edid text, mode text, App_ID text, GamesPlanet integer, BRISVEL_SKARN_Launch text, "
            L"GamesPlanet_Purchase text, click_event text, login_status text, "
            L"app_launched_key text, lockrune text, session text, generic1 text, generic2 text, "
            L"pp_status text"),
      Table(L"Pnel_SysInfo",
            L"manufacturer text, freq integer, app_version text, vxservice_version text, "
            L"qlservice_version text, omaha_version text, cpu_manufacturer text, "
            L"cpu_model_name text, dram_size integer, dram_manufacturer text, "
            L"dram_frequency text, storage_capacity integer, storage_interface text, "
            L"nic_model_name text, vga_manufacturer text, vga_model_name text, "
            L"vga_memory_size integer, usb_devices_manufacturer text, "
            L"usb_devices_model_name text, usb_devices_ppid text, generic1 text, generic2 text"),
      Table(L"GameLibrary",
            L"freq integer, brand text, \"73pn\" text, generic_header text, generic1 text, "
            L"generic2 text, generic3 text, generic4 text, generic5 text, generic6 text, "
            L"generic7 text, generic8 text, generic9 text, generic10 text"),
      Table(L"Peripheral",
            L"freq integer, Host_Vendor text, Host_ModelName text, Peripherals_VID text, "
            L"Peripherals_PID text, Category text, VX_Ver text, Software_Version text, "
            L"generic1 text, generic2 text, generic3 text, generic4 text"),
  };
  return tables;
}

std::vector<ColumnDefinition> AutomaticColumns(const std::wstring& table) {
  std::vector<ColumnDefinition> columns = {{L"datetime", L"Datetime"}};
  if (table == L"GameLibrary")
    columns.push_back({L"guid_generic", L"Text"});
  else if (table == L"Peripheral")
    columns.push_back({L"host_guid", L"Text"});
  else
    columns.push_back({L"guid", L"Text"});
  if (table != L"Peripheral")
    columns.push_back({L"model_name", L"Text"});
  return columns;
}
