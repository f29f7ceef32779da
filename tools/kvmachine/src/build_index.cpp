/*
 * Walks a build folder once, in the constructor, and keeps one path for each file name, so Find is
 * a plain map lookup. A folder that is missing or cannot be read ends construction with a Failure,
 * so an index that exists comes from a completed walk.
 */
#include "build_index.h"

#include <filesystem>

#include "failure.h"

namespace kvmachine {

namespace fs = std::filesystem;

BuildIndex::BuildIndex(const std::string& buildFolder) {
  std::error_code error;
  if (!fs::is_directory(buildFolder, error))
    throw Failure("build folder " + buildFolder + " does not exist");
  fs::recursive_directory_iterator it(buildFolder, fs::directory_options::skip_permission_denied,
                                      error);
  if (error)
    throw Failure("cannot read build folder " + buildFolder + ": " + error.message());
  // increment reports through `error` instead of throwing. A failed step can also end the loop, so
  // `error` is tested again after it.
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error)
      break;
    const fs::directory_entry& entry = *it;
    std::error_code ignored;
    if (entry.is_directory(ignored)) {
      // Applies to folders below the top one; `buildFolder` itself is not tested for a
      // machine.json.
      if (entry.is_symlink(ignored) || entry.path().filename() == "CMakeFiles" ||
          fs::exists(entry.path() / "machine.json", ignored))
        it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(ignored))
      continue;
    Candidate candidate{static_cast<size_t>(it.depth()), entry.path().string()};
    auto [place, inserted] = files_.emplace(entry.path().filename().string(), candidate);
    const Candidate& held = place->second;
    // Directory order is unspecified, so a later find may replace the held one: a/x at depth 1
    // beats a/b/x at depth 2, and a/x beats b/x.
    if (!inserted && (candidate.depth < held.depth ||
                      (candidate.depth == held.depth && candidate.path < held.path)))
      place->second = candidate;
  }
  if (error)
    throw Failure("cannot read build folder " + buildFolder + ": " + error.message());
}

std::string BuildIndex::Find(const std::string& name) const {
  auto found = files_.find(name);
  return found == files_.end() ? std::string() : found->second.path;
}

}  // namespace kvmachine
