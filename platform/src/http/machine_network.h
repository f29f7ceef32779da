// What the machine root says about the network: its hosts table, its TLS roots and its default
// proxy. Read afresh for every request, so a test server that registers itself is seen at once.
#pragma once

#include <string>
#include <vector>

namespace plat::http {

// One line of <root>/network/hosts: "ADDRESS[:PORT] NAME[:PORT] ...". A name without a port
// matches every port and keeps it; an address without a port keeps the requested one.
struct HostsEntry {
  std::string name;  // lower case
  int namePort = 0;  // 0: any
  std::string address;
  int addressPort = 0;  // 0: the requested port
};

// Parses the table's text; malformed words and lines are skipped.
std::vector<HostsEntry> ParseHostsTable(const std::string& text);
std::vector<HostsEntry> MachineHostsTable();

// The PEM certificates of <root>/trust/tls/*.pem, joined; empty when the machine has none.
std::string MachineTlsRoots();

struct ProxySetting {
  std::string server;  // "host:port"; empty: direct
  std::string bypass;  // WinHTTP's form: names separated by ';' or blanks, "<local>"
};
// machine.json "internetProxy": {"server": ..., "bypass": ...}.
ProxySetting MachineProxy();

// The bypass list in libcurl's form (comma separated).
std::string CurlNoProxyList(const std::string& bypass);

}  // namespace plat::http
