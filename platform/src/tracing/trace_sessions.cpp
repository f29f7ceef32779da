/*
 * Keeps the set of traced providers as small JSON files, where a provider's file being there is
 * what marks it as enabled. EnableTraceSession writes the file and DisableTraceSession removes it;
 * both call NotifyRegistrations only after that step, so a ReadSession made in response finds the
 * new state. Nothing is cached here: ReadSession opens the file again on each call. Without a
 * machine root there is no folder, so enabling and disabling return false and the paths come back
 * empty.
 */
#include "trace_sessions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/machine.h"
#include "plat/text.h"
#include "plat/trace_session.h"
#include "win32/guid.h"
#include "win32/tracing.h"

namespace plat::tracing {
namespace fs = std::filesystem;

std::string SessionsFolder() {
  std::string root;
  if (!FindMachineRoot(&root))
    return {};
  return root + "/trace/sessions";
}

std::string GuidText(const GUID& guid) {
  return ToUtf8(FormatGuid(guid));
}

// A missing root, a missing file and broken content all give the default state, which is disabled.
SessionState ReadSession(const GUID& provider) {
  SessionState state;
  const std::string folder = SessionsFolder();
  if (folder.empty())
    return state;
  std::ifstream in(folder + "/" + GuidText(provider) + ".json", std::ios::binary);
  if (!in)
    return state;
  std::stringstream text;
  text << in.rdbuf();
  // The false argument turns off exceptions: malformed text gives a discarded value, which fails
  // the object test below.
  const nlohmann::json session = nlohmann::json::parse(text.str(), nullptr, false);
  if (!session.is_object())
    return state;
  // The fallback also covers members of the wrong kind, such as -1, 2.5 or a string.
  const auto number = [&](const char* name, ULONGLONG fallback) -> ULONGLONG {
    const auto it = session.find(name);
    return it != session.end() && it->is_number_unsigned() ? it->get<ULONGLONG>() : fallback;
  };
  state.enabled = true;
  // Clamped before the cast: 300 becomes 255, where a bare cast to UCHAR would give 44.
  state.level = static_cast<UCHAR>(std::min<ULONGLONG>(number("level", 0), 255));
  state.matchAny = number("matchAny", ~0ull);
  state.matchAll = number("matchAll", 0);
  return state;
}

void NotifyRegistrations();  // event_provider.cpp

}  // namespace plat::tracing

namespace plat {
namespace fs = std::filesystem;

namespace {

bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The close comes first in the test so that the descriptor is closed even after a short write.
  if (::close(fd) != 0 || !written) {
    ::unlink(partial.c_str());
    return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

bool EnableTraceSession(const GUID& provider, UCHAR level, ULONGLONG matchAnyKeyword,
                        ULONGLONG matchAllKeyword) {
  const std::string folder = tracing::SessionsFolder();
  if (folder.empty())
    return false;
  std::error_code error;
  // The error is not looked at: if the folder could not be made, opening the partial file fails
  // and reports it.
  fs::create_directories(folder, error);
  const nlohmann::json session = {
      {"provider", tracing::GuidText(provider)},
      {"level", level},
      {"matchAny", matchAnyKeyword},
      {"matchAll", matchAllKeyword},
  };
  if (!WriteAtomically(folder + "/" + tracing::GuidText(provider) + ".json", session.dump()))
    return false;
  tracing::NotifyRegistrations();
  return true;
}

bool DisableTraceSession(const GUID& provider) {
  const std::string folder = tracing::SessionsFolder();
  if (folder.empty())
    return false;
  std::error_code error;
  const bool removed = fs::remove(folder + "/" + tracing::GuidText(provider) + ".json", error);
  tracing::NotifyRegistrations();
  // Removing a file that is not there returns false without an error, so disabling a session twice
  // still succeeds.
  return removed || !error;
}

std::string TraceFilePath(const GUID& provider) {
  std::string root;
  if (!FindMachineRoot(&root))
    return {};
  return root + "/trace/" + tracing::GuidText(provider) + ".jsonl";
}

}  // namespace plat
