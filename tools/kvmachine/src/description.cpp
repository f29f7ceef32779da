#include "description.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "failure.h"
#include "plat/machine_check.h"
#include "plat/text.h"
#include "windows_names.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sections that machines/README.md documents, with the JSON kind each must have. Programs
// that read a section check its members; this catches a section of the wrong kind early.
struct SectionKind {
  const char* name;
  json::value_t kind;
};

const SectionKind kSections[] = {
    {"host", json::value_t::object},    {"smbios", json::value_t::object},
    {"cpu", json::value_t::object},     {"memory", json::value_t::object},
    {"disks", json::value_t::array},    {"usb", json::value_t::array},
    {"graphics", json::value_t::array}, {"network", json::value_t::array},
    {"bios", json::value_t::object},    {"fans", json::value_t::array},
    {"sensors", json::value_t::object}, {"registry", json::value_t::object},
    {"files", json::value_t::object},
};

void CheckSectionKinds(const json& description) {
  for (const SectionKind& section : kSections) {
    auto found = description.find(section.name);
    if (found == description.end())
      continue;
    if (found->type() != section.kind)
      throw Failure(std::string("section \"") + section.name + "\" must be " +
                    (section.kind == json::value_t::array ? "an array" : "an object"));
  }
}

std::wstring UserNameOf(const json& description) {
  auto host = description.find("host");
  if (host == description.end() || !host->contains("userName"))
    return L"User";
  const json& name = (*host)["userName"];
  if (!name.is_string() || !IsValidWindowsName(plat::FromUtf8(name.get<std::string>())))
    throw Failure("\"host.userName\" must be a text that is a valid folder name");
  return plat::FromUtf8(name.get<std::string>());
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Failure("cannot open " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    throw Failure("cannot read " + path.string());
  return content.str();
}

// A description may extend another: `"extends": "../demo"` names a folder (or file) relative to
// its own folder, and its other members are merged into the base's as a JSON merge patch (objects
// member by member, anything else replaced), so that a variant board lists only what differs.
// `filesFolder` becomes the folder of the description whose "files" section is the one in force.
json ResolveExtends(json description, const fs::path& file, fs::path* filesFolder,
                    std::vector<fs::path> chain = {}) {
  const int depth = static_cast<int>(chain.size());
  std::error_code ignored;
  chain.push_back(fs::weakly_canonical(fs::absolute(file), ignored));
  const fs::path folder = fs::absolute(file).parent_path().lexically_normal();
  auto extends = description.find("extends");
  if (extends == description.end()) {
    *filesFolder = folder;
    return description;
  }
  if (!extends->is_string() || extends->get<std::string>().empty())
    throw Failure(file.string() + ": \"extends\" must be the folder of another description");
  if (depth >= 8)
    throw Failure(file.string() + ": descriptions extend each other more than 8 deep");
  fs::path baseFile = folder / extends->get<std::string>();
  std::error_code error;
  if (fs::is_directory(baseFile, error))
    baseFile /= "machine.json";
  if (!fs::is_regular_file(baseFile, error))
    throw Failure(file.string() + ": the description it extends is missing: " + baseFile.string());
  const fs::path baseCanonical = fs::weakly_canonical(baseFile, error);
  if (auto seen = std::find(chain.begin(), chain.end(), baseCanonical); seen != chain.end()) {
    std::string cycle;
    for (auto it = seen; it != chain.end(); ++it)
      cycle += it->string() + " -> ";
    throw Failure(file.string() + ": descriptions extend each other in a cycle: " + cycle +
                  baseCanonical.string());
  }
  json base = json::parse(ReadWholeFile(baseFile), nullptr, /*allow_exceptions=*/false);
  if (!base.is_object())
    throw Failure(baseFile.string() + ": not a JSON object");
  base = ResolveExtends(std::move(base), baseFile, filesFolder, std::move(chain));
  description.erase("extends");
  if (description.contains("files"))
    *filesFolder = folder;
  base.merge_patch(description);
  return base;
}

}  // namespace

MachinePlan PlanFromDescription(const json& description, std::string text,
                                const std::string& folder) {
  if (!description.is_object())
    throw Failure("the description must be a JSON object");
  CheckSectionKinds(description);
  MachinePlan plan;
  plan.text = std::move(text);
  plan.folder = folder;
  plan.userName = UserNameOf(description);
  if (description.contains("registry"))
    plan.registry = ParseRegistrySection(description["registry"]);
  if (description.contains("files"))
    plan.files = ParseFilesSection(description["files"], folder);
  return plan;
}

MachinePlan LoadMachinePlan(const std::string& from) {
  std::error_code error;
  fs::path file = from;
  if (fs::is_directory(file, error))
    file /= "machine.json";
  if (!fs::is_regular_file(file, error))
    throw Failure("no machine description at " + file.string());
  std::string text = ReadWholeFile(file);
  json description = json::parse(text, nullptr, /*allow_exceptions=*/false);
  fs::path filesFolder = fs::absolute(file).parent_path().lexically_normal();
  if (description.is_object() && description.contains("extends")) {
    // The root gets the whole merged description: the layer never follows "extends".
    description = ResolveExtends(std::move(description), file, &filesFolder);
    text = description.dump(2) + "\n";
  }
  // The layer's check names the line of a syntax error and the member of a schema mismatch;
  // kvmachine's own checks go first for the sections it acts on, as they say more.
  const std::string problem = plat::CheckMachineDescription(text, file.string());
  if (description.is_discarded())
    throw Failure(problem.empty() ? file.string() + ": not valid JSON" : problem);
  MachinePlan plan;
  try {
    plan = PlanFromDescription(description, std::move(text), filesFolder.string());
  } catch (const Failure& e) {
    throw Failure(file.string() + ": " + e.what());
  }
  plan.folder = fs::absolute(file).parent_path().lexically_normal().string();
  if (!problem.empty())
    throw Failure(problem);
  return plan;
}

MachinePlan EmptyMachinePlan() {
  return PlanFromDescription(json::object(), "{}\n", "");
}

}  // namespace kvmachine
