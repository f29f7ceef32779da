// Power plans: the machine description's "powerPlans" lists the plans and the one active at
// first; a switch is kept in <root>/power/state.json (replaced whole, so a reader in another
// process never sees half of it) and journaled in <root>/power/journal.jsonl.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine_journal.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/guid.h"
#include "win32/messages.h"
#include "win32/power.h"

namespace {

using nlohmann::json;

constexpr const char* kStateFile = "power/state.json";

bool SameGuid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// Anything but a string that parses as a GUID gives nothing, so callers may pass the null value
// that stands for a missing key.
std::optional<GUID> GuidOf(const json& text) {
  GUID guid{};
  if (!text.is_string() || !plat::ParseGuid(plat::FromUtf8(text.get<std::string>()), &guid))
    return std::nullopt;
  return guid;
}

// The plans of the description; an empty list without the section.
std::vector<GUID> DescribedPlans(std::optional<GUID>* describedActive) {
  std::vector<GUID> plans;
  // This local pointer keeps the description alive while the iterators below point into it.
  const auto description = plat::SharedMachineDescription();
  const auto section = description->find("powerPlans");
  if (section == description->end() || !section->is_object())
    return plans;
  // Entries that are not objects or have no readable guid are skipped one by one; the rest of the
  // list still counts.
  if (const auto list = section->find("plans"); list != section->end() && list->is_array())
    for (const json& plan : *list)
      if (plan.is_object())
        if (std::optional<GUID> guid = GuidOf(plan.value("guid", json())))
          plans.push_back(*guid);
  // The active plan is reported as written, without a check that it is in the list; ActivePlan
  // makes that check.
  if (const auto active = section->find("active"); active != section->end())
    *describedActive = GuidOf(*active);
  return plans;
}

bool IsPlan(const std::vector<GUID>& plans, const GUID& guid) {
  for (const GUID& plan : plans)
    if (SameGuid(plan, guid))
      return true;
  return false;
}

std::optional<GUID> StoredActive() {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return std::nullopt;
  std::ifstream file(root + "/" + kStateFile);
  if (!file)
    return std::nullopt;
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so a damaged file counts as no stored choice.
  const json state = json::parse(file, nullptr, false);
  if (!state.is_object())
    return std::nullopt;
  return GuidOf(state.value("active", json()));
}

bool StoreActive(const GUID& guid) {
  const std::string path = plat::MachineFile(kStateFile);
  if (path.empty())
    return false;
  // The temporary file lies in the same folder, so the rename stays within one file system, and
  // the process id keeps two processes from writing to the same one.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    // The inner scope closes the stream before the rename puts the file in place.
    std::ofstream file(temporary, std::ios::trunc);
    file << json{{"active", plat::ToUtf8(plat::FormatGuid(guid))}}.dump(2) << "\n";
    if (!file.flush())
      return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// The stored plan while the machine still has it, else the described one.
std::optional<GUID> ActivePlan() {
  std::optional<GUID> described;
  const std::vector<GUID> plans = DescribedPlans(&described);
  // A stored plan that the description no longer lists is passed over: with plans A and B, A
  // described as active and C stored, the answer is A.
  if (std::optional<GUID> stored = StoredActive(); stored && IsPlan(plans, *stored))
    return stored;
  if (described && IsPlan(plans, *described))
    return described;
  return std::nullopt;
}

}  // namespace

DWORD PowerGetActiveScheme(HKEY, GUID** activePolicyGuid) {
  if (activePolicyGuid == nullptr)
    return ERROR_INVALID_PARAMETER;
  *activePolicyGuid = nullptr;
  const std::optional<GUID> active = ActivePlan();
  if (!active)
    return ERROR_FILE_NOT_FOUND;
  // The caller owns this block and releases it with LocalFree, as on Windows.
  auto* block = static_cast<GUID*>(LocalAlloc(0, sizeof(GUID)));
  if (block == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  *block = *active;
  *activePolicyGuid = block;
  return ERROR_SUCCESS;
}

DWORD PowerSetActiveScheme(HKEY, const GUID* schemeGuid) {
  if (schemeGuid == nullptr)
    return ERROR_INVALID_PARAMETER;
  std::optional<GUID> described;
  const std::vector<GUID> plans = DescribedPlans(&described);
  DWORD result = ERROR_SUCCESS;
  // Only a listed plan is stored. Without a plan list each GUID ends in ERROR_FILE_NOT_FOUND and
  // the state file stays as it was.
  if (!IsPlan(plans, *schemeGuid))
    result = ERROR_FILE_NOT_FOUND;
  else if (!StoreActive(*schemeGuid))
    result = ERROR_WRITE_FAULT;
  // Refused and failed switches are journaled too, with their result code; only a null GUID
  // returns before this. Whether the journal line could be written does not change what the caller
  // gets.
  std::string root;
  if (plat::FindMachineRoot(&root))
    plat::AppendMachineJournal("power/journal.jsonl",
                               json{{"call", "PowerSetActiveScheme"},
                                    {"scheme", plat::ToUtf8(plat::FormatGuid(*schemeGuid))},
                                    {"result", result},
                                    {"pid", getpid()}});
  return result;
}
