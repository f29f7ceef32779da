/*
 * Keeps BIOS values and item buffers in one JSON state file, in a "values" table keyed by id and a
 * "buffers" table keyed by id and argument, with the buffers stored as hex text. Writes go through
 * Set, which changes one member inside the state file's Update; reads take a shared snapshot from
 * ReadState and check each level before using it. A missing or malformed entry reads as nullopt,
 * which leaves the choice of a fallback to the caller.
 */
#include "service_state.h"

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "bios_description.h"
#include "statefile/state_file.h"

namespace acpi_service {
namespace {

using nlohmann::json;

// Built on first use and shared by all reads and writes here.
const statefile::StateFile& File() {
  static const statefile::StateFile file("acpi", "ACPI service");
  return file;
}

// No state, or a damaged one, reads as empty: the description's values then hold, as after a
// BIOS reset.
std::shared_ptr<const json> ReadState() {
  // The empty object is allocated once and never freed, so it stays valid even for calls made
  // while the process is shutting down.
  std::shared_ptr<const json> state = File().Read();
  static const auto* empty =
      new std::shared_ptr<const json>(std::make_shared<const json>(json::object()));
  return state && state->is_object() ? state : *empty;
}

// Sets one member of the "values" or "buffers" table; the file is written only when that member
// changed.
void Set(const char* table, const std::string& key, const json& value) {
  File().Update([&](json& state) {
    if (!state.is_object())
      state = json::object();
    json& members = state[table];
    if (!members.is_object())
      members = json::object();
    json& member = members[key];
    // A key that was just added holds null, which differs from a number or text, so a first write
    // is stored; returning false reports no change.
    if (member == value)
      return false;
    member = value;
    return true;
  });
}

// Id 77 with argument 2 gives "77/2"; the slash keeps it apart from id 7 with argument 72.
std::string BufferKey(uint32_t id, uint32_t argument) {
  return std::to_string(id) + "/" + std::to_string(argument);
}

}  // namespace

std::string ServiceState::Folder() {
  return File().Folder();
}

std::optional<uint32_t> ServiceState::ReadValue(uint32_t id) {
  std::shared_ptr<const json> shared = ReadState();
  const json& state = *shared;
  std::string key = std::to_string(id);
  // The snapshot is const, and operator[] on a const json must not be given an absent key, so
  // contains has to come first.
  if (state.contains("values") && state["values"].is_object() && state["values"].contains(key) &&
      state["values"][key].is_number_unsigned())
    return state["values"][key].get<uint32_t>();
  return std::nullopt;
}

void ServiceState::WriteValue(uint32_t id, uint32_t value) {
  Set("values", std::to_string(id), value);
}

std::optional<std::string> ServiceState::ReadBuffer(uint32_t id, uint32_t argument) {
  std::shared_ptr<const json> shared = ReadState();
  const json& state = *shared;
  std::string key = BufferKey(id, argument);
  if (state.contains("buffers") && state["buffers"].is_object() && state["buffers"].contains(key) &&
      state["buffers"][key].is_string()) {
    // Text that is not valid hex counts as no stored buffer and does not fail the read.
    try {
      return HexToBytes(state["buffers"][key].get<std::string>(), "state");
    } catch (const DescriptionError&) {
    }
  }
  return std::nullopt;
}

void ServiceState::WriteBuffer(uint32_t id, uint32_t argument, const std::string& bytes) {
  Set("buffers", BufferKey(id, argument), BytesToHex(bytes));
}

}  // namespace acpi_service
