/*
 * Looks up BIOS items through the shared BiosItemManager, prints them as text and writes new
 * values. The commands return exit statuses: 0 for done, 1 for a missing item or a refused write,
 * 2 for a value that SetItem cannot interpret. ListGroup and GetItem format values with the same
 * helper, while GetItem and SetItem share a lookup that has already written the reason to `err`
 * when it returns null.
 */
#include "bios_commands.h"

#include <cstdio>

#include "BiosItemManager.h"
#include "board/AcpiEntryTable.h"
#include "plat/text.h"

namespace kvbios {
namespace {

std::string Hex(uint32_t id) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08X", id);
  return text;
}

const char* KindName(uint32_t id) {
  switch (BiosItemKind(id)) {
    case kBiosKindBoolean:
      return "bool";
    case kBiosKindString:
      return "string";
    case kBiosKindComposite:
      return "composite";
    default:
      return "number";
  }
}

// The texts of an item's choices; boolean items have none.
std::string ChoiceTexts(BiosItemW* item) {
  std::string texts;
  for (int i = 0; i < item->GetEntryCount(); ++i) {
    if (i > 0)
      texts += ", ";
    texts += plat::ToUtf8(item->IndexToString(i));
  }
  return texts;
}

std::string ValueText(BiosItemW* item) {
  if (BiosItemKind(item->GetId()) == kBiosKindComposite)
    return "value=(in its item buffers)";
  int value = 0;
  if (!item->GetValue(&value))
    return "value=? (the service did not answer)";
  std::string text = "value=" + std::to_string(value);
  // Value 1 of the choices Disabled and Enabled gives "value=1 (Enabled)". The range test keeps
  // the index within the choices; a value outside them is shown as a bare number.
  if (BiosItemKind(item->GetId()) != kBiosKindBoolean && value >= 0 &&
      value < item->GetEntryCount())
    text += " (" + plat::ToUtf8(item->IndexToString(value)) + ")";
  return text;
}

BiosItemW* FindItem(uint32_t id, std::ostream& err) {
  BiosItemW* item = BiosItemManager::GetInstance()->GetItem(id);
  if (item == nullptr)
    err << "kvbios: " << Hex(id) << ": no such item in group " << (id >> 24)
        << " of the machine's BIOS\n";
  return item;
}

}  // namespace

bool ParseNumber(const std::string& text, uint32_t* value) {
  // stoull accepts a sign and would wrap "-1" to a huge number, so signs are refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+')
    return false;
  size_t used = 0;
  unsigned long long parsed = 0;
  try {
    parsed = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  // stoull stops at the first character it cannot use: "12ab" parses as 12 with `used` 2 of 4 and
  // is refused. On failure `*value` is left untouched.
  if (used != text.size() || parsed > UINT32_MAX)
    return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

int ListGroup(uint32_t group, std::ostream& out, std::ostream& /*err*/) {
  std::vector<uint32_t> ids;
  BiosItemManager::GetInstance()->GetGroupItemIds(group, ids);
  out << "group " << group << ": " << ids.size() << " items\n";
  for (uint32_t id : ids) {
    BiosItemW* item = BiosItemManager::GetInstance()->GetItem(id);
    if (item == nullptr)
      continue;
    out << Hex(id) << " " << KindName(id) << " \"" << plat::ToUtf8(item->GetName()) << "\" "
        << ValueText(item) << " default=" << item->GetDefaultValue();
    if (BiosItemKind(id) != kBiosKindBoolean)
      out << " entries=" << item->GetEntryCount() << ": " << ChoiceTexts(item);
    out << "\n";
  }
  return 0;
}

int GetItem(uint32_t id, std::ostream& out, std::ostream& err) {
  BiosItemW* item = FindItem(id, err);
  if (item == nullptr)
    return 1;
  out << Hex(item->GetId()) << " \"" << plat::ToUtf8(item->GetName()) << "\" " << ValueText(item)
      << "\n";
  return 0;
}

int SetItem(uint32_t id, const std::string& value, std::ostream& out, std::ostream& err) {
  BiosItemW* item = FindItem(id, err);
  if (item == nullptr)
    return 1;
  uint32_t index = 0;
  // A number is taken as the index before any text is compared, and its range is left to SetValue.
  // With the choices Auto, 10.0 and 10.5, the text "10.0" is not a whole number, so the loop
  // matches it and gives index 1.
  bool found = ParseNumber(value, &index);
  for (int i = 0; !found && i < item->GetEntryCount(); ++i) {
    if (plat::ToUtf8(item->IndexToString(i)) == value) {
      index = static_cast<uint32_t>(i);
      found = true;
    }
  }
  if (!found) {
    err << "kvbios: \"" << value << "\" is neither a number nor a choice of " << Hex(id) << "\n";
    return 2;
  }
  if (!item->SetValue(static_cast<int>(index))) {
    err << "kvbios: " << Hex(id) << ": the ACPI service refused value " << index << ": failed\n";
    return 1;
  }
  out << "ok\n";
  return 0;
}

}  // namespace kvbios
