// `kvmachine capture`: a machine description of the Linux machine that kvmachine runs on, made of
// what any user can read without harm (linux_facts.h). Sections it cannot fill stay out.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvmachine {

// `system` is the folder that holds proc/ and sys/ ("/" on a real machine).
nlohmann::json CaptureDescription(const std::string& system);

// Writes the description of this machine to `file` ("-" for standard output), replacing the file
// whole or not at all. Throws Failure when it cannot be written.
void WriteCapture(const std::string& file);

}  // namespace kvmachine
