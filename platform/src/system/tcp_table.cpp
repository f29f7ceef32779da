// GetTcpTable2 over machine.json's "tcpTable".
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "plat/machine.h"
#include "win32/handles.h"
#include "win32/iphlp.h"

namespace {

DWORD NetworkAddress(const nlohmann::json& row, const char* key) {
  auto found = row.find(key);
  if (found == row.end() || !found->is_string())
    return 0;
  in_addr address{};
  if (inet_pton(AF_INET, found->get<std::string>().c_str(), &address) != 1)
    return 0;
  return address.s_addr;
}

DWORD NetworkPort(const nlohmann::json& row, const char* key) {
  auto found = row.find(key);
  if (found == row.end() || !found->is_number_unsigned() || found->get<uint64_t>() > 65535)
    return 0;
  return htons(static_cast<uint16_t>(found->get<uint64_t>()));
}

std::vector<MIB_TCPROW2> Rows() {
  std::vector<MIB_TCPROW2> rows;
  const nlohmann::json description = plat::MachineDescription();
  auto table = description.find("tcpTable");
  if (table == description.end() || !table->is_array())
    return rows;
  for (const auto& entry : *table) {
    if (!entry.is_object())
      continue;
    MIB_TCPROW2 row{};
    row.dwState = entry.value("state", 0u);
    row.dwLocalAddr = NetworkAddress(entry, "localAddress");
    row.dwLocalPort = NetworkPort(entry, "localPort");
    row.dwRemoteAddr = NetworkAddress(entry, "remoteAddress");
    row.dwRemotePort = NetworkPort(entry, "remotePort");
    row.dwOwningPid = entry.value("pid", 0u);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

ULONG GetTcpTable2(PMIB_TCPTABLE2 table, PULONG size, BOOL order) {
  if (size == nullptr)
    return ERROR_INVALID_PARAMETER;
  std::vector<MIB_TCPROW2> rows = Rows();
  if (order) {
    // Windows sorts by the numbers as the host reads them.
    std::stable_sort(rows.begin(), rows.end(), [](const MIB_TCPROW2& a, const MIB_TCPROW2& b) {
      return std::make_tuple(ntohl(a.dwLocalAddr), ntohs(static_cast<uint16_t>(a.dwLocalPort)),
                             ntohl(a.dwRemoteAddr), ntohs(static_cast<uint16_t>(a.dwRemotePort))) <
             std::make_tuple(ntohl(b.dwLocalAddr), ntohs(static_cast<uint16_t>(b.dwLocalPort)),
                             ntohl(b.dwRemoteAddr), ntohs(static_cast<uint16_t>(b.dwRemotePort)));
    });
  }
  const ULONG needed = static_cast<ULONG>(offsetof(MIB_TCPTABLE2, table) +
                                          std::max<size_t>(rows.size(), 1) * sizeof(MIB_TCPROW2));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty())
    std::memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_TCPROW2));
  return ERROR_SUCCESS;
}
