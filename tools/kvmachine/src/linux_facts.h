// Facts of the Linux machine that kvmachine runs on, read without privileges and without side
// effects from /proc and /sys, each in the form of one section of a machine description.
// `system` is the folder that holds proc/ and sys/: "/" on a real machine, a prepared folder in
// tests. A fact that cannot be read is left out, never guessed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvmachine {

nlohmann::json ReadCpuSection(const std::string& system);
nlohmann::json ReadMemorySection(const std::string& system);
nlohmann::json ReadDisksSection(const std::string& system);
nlohmann::json ReadNetworkSection(const std::string& system);
// The firmware's identity texts, where the kernel lets every user read them.
nlohmann::json ReadSmbiosSection(const std::string& system);

}  // namespace kvmachine
