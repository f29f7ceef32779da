// The session files of <root>/trace/sessions/: one per enabled provider, named by its GUID.
#pragma once

#include <string>

#include "win32/types.h"

namespace plat::tracing {

struct SessionState {
  bool enabled = false;
  UCHAR level = 0;
  ULONGLONG matchAny = 0;
  ULONGLONG matchAll = 0;
  bool operator==(const SessionState& other) const {
    return enabled == other.enabled && level == other.level && matchAny == other.matchAny &&
           matchAll == other.matchAll;
  }
};

std::string SessionsFolder();  // empty without a machine root
std::string GuidText(const GUID& guid);
SessionState ReadSession(const GUID& provider);

}  // namespace plat::tracing
