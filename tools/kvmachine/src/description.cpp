#include "description.h"

#include <filesystem>
#include <fstream>
#include <sstream>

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
  // The layer's check names the line of a syntax error and the member of a schema mismatch;
  // kvmachine's own checks go first for the sections it acts on, as they say more.
  const std::string problem = plat::CheckMachineDescription(text, file.string());
  json description = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (description.is_discarded())
    throw Failure(problem.empty() ? file.string() + ": not valid JSON" : problem);
  MachinePlan plan;
  try {
    plan = PlanFromDescription(description, std::move(text),
                               fs::absolute(file).parent_path().lexically_normal().string());
  } catch (const Failure& e) {
    throw Failure(file.string() + ": " + e.what());
  }
  if (!problem.empty())
    throw Failure(problem);
  return plan;
}

MachinePlan EmptyMachinePlan() {
  return PlanFromDescription(json::object(), "{}\n", "");
}

}  // namespace kvmachine
