// A byte count as the disk capacity probe prints it: one decimal and a unit in steps of 1024.
#pragma once

#include <string>

namespace disksize {

std::string FormatCapacityText(double bytes);

}  // namespace disksize
