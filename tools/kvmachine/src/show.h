// `kvmachine show`: what a machine root holds, as its programs see it: the files on its drives by
// Windows path and the registry keys with their values, read back through the layer.
#pragma once

#include <ostream>
#include <string>

namespace kvmachine {

void ShowMachine(const std::string& root, std::ostream& out);

}  // namespace kvmachine
