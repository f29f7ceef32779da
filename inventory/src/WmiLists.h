// RunWMI: one property of every instance of the memory or the storage class, as narrow texts in
// WMI's order. Lists of one class share that order.
#pragma once

#include <string>
#include <vector>

namespace inventory {

enum class WmiMember { kMemory, kStorage };

// Empty on any failure; an instance whose value is missing, empty or the number 0 gives "".
std::vector<std::string> RunWMI(WmiMember member, const wchar_t* property);

}  // namespace inventory
