// Settings of the upload client that no document fixes: the production host names, the public
// sites of the region checks and the servers' Basic credential. They live in the machine's
// registry, HKLM "SOFTWARE\KOVO\TelemetryLinkV2", so that no secret sits in the code; the
// credential is never logged.
//
// The test server of debug uploads is not among them: the usage plug-in takes it from its own
// configuration and hands it over in BGSERVER_URL (telemetry/README.md).
#pragma once

#include <string>

namespace telemetrylink {

struct ClientSettings {
  std::string globalServer;
  std::string chinaServer;
  std::string globalSite;   // URL
  std::string blockedSite;  // URL
  std::string credential;   // the encoded Basic credential; empty when the machine has none
};

ClientSettings LoadClientSettings();

}  // namespace telemetrylink
