// The usage plug-in's encrypted configuration file, sealed from the plain object that the
// description's "usageConfig" member gives, with the machine's own file key.
//
//   "usageConfig": { "limitUpdateDay": 4, "freq": "79,81", "modelName": "X1,X2" }
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace kvmachine {

inline constexpr const wchar_t* kUsageConfigPath =
    L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Config\\UsageInsight\\config.set";

// Does nothing when the description has no "usageConfig"; throws Failure when it is not an
// object or the file cannot be sealed.
void SealUsageConfiguration(const std::string& root, const nlohmann::json& description,
                            std::ostream& out);

}  // namespace kvmachine
