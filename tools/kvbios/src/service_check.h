// Why the ACPI service does not answer, step by step as a client reaches it: its ProgID, its
// class's server entry, the server file, the file as a library, the service object, and its
// first call. People debugging a machine need the step that failed, not "no service".
#pragma once

#include <string>

namespace kvbios {

struct ServiceProblem {
  std::string file;    // the file or machine root that the problem is about
  std::string reason;  // what is wrong there, and what to do about it
};

// Empty reason when the service answers; COM must be initialised.
ServiceProblem FindAcpiServiceProblem(const std::string& machineRoot);

}  // namespace kvbios
