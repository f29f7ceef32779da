/*
 * Keeps the hosts table of a machine root as plain text, one line for each server address. Adding
 * and removing both read the whole table, build the new text in memory and put it in place through
 * a partial file and a rename. A line is found again by its port, so the server must pass the same
 * port both times.
 */
#include "hosts_table.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tls_authority.h"

namespace uploadserver {
namespace {

namespace fs = std::filesystem;

fs::path TableOf(const std::string& machineRoot) {
  return fs::path(machineRoot) / "network" / "hosts";
}

// A missing table reads as empty text, so the first entry needs no special case.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inner block closes the stream before the rename, so the finished text is flushed by then.
// Readers of `path` find the old table or the new one, not a part of it.
void Replace(const fs::path& path, const std::string& text) {
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!(out << text))
      throw TlsError("cannot write " + path.string());
  }
  std::error_code error;
  fs::rename(partial, path, error);
  if (error)
    throw TlsError("cannot write " + path.string() + ": " + error.message());
}

}  // namespace

void AddHostsEntries(const std::string& machineRoot, int port,
                     const std::vector<std::string>& names) {
  if (names.empty())
    return;
  const fs::path table = TableOf(machineRoot);
  std::error_code error;
  // The error is not looked at here: without the folder the write in Replace fails and throws.
  fs::create_directories(table.parent_path(), error);
  std::string line = "127.0.0.1:" + std::to_string(port);
  for (const std::string& name : names)
    line += " " + name;
  Replace(table, Read(table) + line + "\n");
}

void RemoveHostsEntries(const std::string& machineRoot, int port) {
  const fs::path table = TableOf(machineRoot);
  std::istringstream lines(Read(table));
  // The blank at the end keeps port 80 from matching a line for port 8080.
  const std::string prefix = "127.0.0.1:" + std::to_string(port) + " ";
  std::string kept;
  std::string line;
  while (std::getline(lines, line)) {
    // rfind from position 0 tests for a prefix. Several lines for one port all go; other lines
    // stay in order, and a last line without a newline gains one.
    if (line.rfind(prefix, 0) != 0)
      kept += line + "\n";
  }
  Replace(table, kept);
}

}  // namespace uploadserver
