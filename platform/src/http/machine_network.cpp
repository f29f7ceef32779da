#include "machine_network.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/machine.h"

namespace plat::http {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "host", "host:port", "[v6]" or "[v6]:port"; false for a port outside 1..65535.
bool SplitHostPort(const std::string& word, std::string* host, int* port) {
  *port = 0;
  std::string rest;
  if (!word.empty() && word[0] == '[') {
    const size_t close = word.find(']');
    if (close == std::string::npos || close == 1)
      return false;
    *host = word.substr(0, close + 1);
    rest = word.substr(close + 1);
  } else {
    const size_t colon = word.find(':');
    *host = word.substr(0, colon);
    if (colon != std::string::npos)
      rest = word.substr(colon);
    if (host->empty() || host->find(':') != std::string::npos)
      return false;
  }
  if (rest.empty())
    return true;
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6)
    return false;
  int value = 0;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i])))
      return false;
    value = value * 10 + (rest[i] - '0');
  }
  if (value < 1 || value > 65535)
    return false;
  *port = value;
  return true;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<HostsEntry> ParseHostsTable(const std::string& text) {
  std::vector<HostsEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word))
      continue;
    HostsEntry target;
    if (!SplitHostPort(word, &target.address, &target.addressPort))
      continue;
    while (words >> word) {
      HostsEntry entry = target;
      if (!SplitHostPort(Lower(word), &entry.name, &entry.namePort) || entry.name[0] == '[')
        continue;
      entries.push_back(entry);
    }
  }
  return entries;
}

std::vector<HostsEntry> MachineHostsTable() {
  std::string root;
  if (!FindMachineRoot(&root))
    return {};
  return ParseHostsTable(ReadWhole(fs::path(root) / "network" / "hosts"));
}

std::string MachineTlsRoots() {
  std::string root;
  if (!FindMachineRoot(&root))
    return {};
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(root) / "trust" / "tls", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".pem")
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::string pem;
  for (const fs::path& file : files) {
    pem += ReadWhole(file);
    pem += "\n";
  }
  return pem;
}

ProxySetting MachineProxy() {
  ProxySetting setting;
  const nlohmann::json description = MachineDescription();
  const auto proxy = description.find("internetProxy");
  if (proxy == description.end() || !proxy->is_object())
    return setting;
  if (proxy->contains("server") && (*proxy)["server"].is_string())
    setting.server = (*proxy)["server"].get<std::string>();
  if (proxy->contains("bypass") && (*proxy)["bypass"].is_string())
    setting.bypass = (*proxy)["bypass"].get<std::string>();
  return setting;
}

std::string CurlNoProxyList(const std::string& bypass) {
  std::string list;
  std::string word;
  auto flush = [&] {
    if (word.empty())
      return;
    // "<local>" is every name without a dot; libcurl has no such pattern, so the loopback names
    // stand for it.
    const std::string names = word == "<local>" ? "localhost,127.0.0.1,::1" : word;
    list += (list.empty() ? "" : ",") + names;
    word.clear();
  };
  for (char c : bypass) {
    if (c == ';' || c == ' ' || c == ',' || c == '\t')
      flush();
    else
      word += c;
  }
  flush();
  return list;
}

}  // namespace plat::http
