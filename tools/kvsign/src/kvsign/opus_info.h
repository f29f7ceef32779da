// The DER of the opus-info attribute value: SEQUENCE { [0] EXPLICIT SpcString programName,
// [1] EXPLICIT SpcLink moreInfo, [2] EXPLICIT SpcLink publisherInfo }, each part optional, the
// program name as a BMPString and the links as URLs.
#pragma once

#include <string>

namespace kvsign {

std::string OpusInfoDer(const std::wstring& programName, const std::string& moreInfoUrl,
                        const std::string& publisherUrl);

}  // namespace kvsign
