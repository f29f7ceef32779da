// The touch keyboard's input pane (class FrameworkInputPane), registered as an in-process server
// when its stand-in module was installed.
#pragma once

#include <ostream>
#include <string>

#include "install.h"

namespace kvmachine {

// Throws Failure with the Win32 error of a write that fails.
void RegisterInputPane(const std::string& root, InstallResult& result, std::ostream& out);

}  // namespace kvmachine
