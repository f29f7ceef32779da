// Where the upload requests go: a server named in the registry, or one of the two production
// servers, chosen by a one-day record or by the region checks; the three request senders.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace telemetrylink {

constexpr uint32_t kProductionPort = 8443;
constexpr int64_t kRecordLifetimeSeconds = 86'400;

struct RegistryError : std::runtime_error {
  RegistryError(const std::string& message, DWORD code) : std::runtime_error(message), code(code) {}
  DWORD code;
};

std::string readRegistryString(HKEY root, const std::wstring& keyPath, const std::wstring& name);
std::string getBGServerURL();
std::string getBGServerUploadType();
uint32_t getBGServerPort();

struct CdnRecord {
  DWORD code = 0;
  bool expired = true;
};
CdnRecord readCdnResult();
bool writeCdnResult(DWORD code);

bool isCNGeo(const std::string& geo);
bool CheckIsCNTimeZone();
bool isTimeZoneAutoUpdateOn(bool* on);
bool accessUrl(const std::string& url, std::string* redirectTarget);
bool isUrlReachable(const std::string& url);

// Seconds since 1970 (UTC) on the machine clock.
int64_t machineTimeSeconds();

// Every cleaned reply character that JSON would choke on becomes a blank.
std::string sanitizeReply(std::string reply);

// Room for the checksum, the identifier (at most 128 characters) and the members' names.
constexpr size_t kChunkBodyRoom = 256;

namespace BigData {
// Each returns the parsed reply, or a JSON integer 0 when there is none.
nlohmann::json uploadTXT(const std::string& textName, int64_t size, const std::string& data,
                         const std::string& checksum, int pathIndex, const std::string& geo);
// The chunk's base64 text becomes the request body in place: a text with kChunkBodyRoom bytes of
// spare capacity takes the body's other members without a second copy of the chunk.
nlohmann::json Upload(const std::string& fileuuid, std::string chunkData,
                      const std::string& chunkChecksum, bool china);
nlohmann::json finishUpload(const std::string& fileuuid, bool china);
}  // namespace BigData

extern const char* const uploadApiPaths[8];

}  // namespace telemetrylink
