// Entries of the machine's hosts table (<root>/network/hosts) that point names at a test server.
#pragma once

#include <string>
#include <vector>

namespace uploadserver {

// Adds one line "127.0.0.1:PORT NAME[:PORT]..." for the server at `port`. Throws TlsError.
void AddHostsEntries(const std::string& machineRoot, int port,
                     const std::vector<std::string>& names);
// Removes the lines that point at that port.
void RemoveHostsEntries(const std::string& machineRoot, int port);

}  // namespace uploadserver
