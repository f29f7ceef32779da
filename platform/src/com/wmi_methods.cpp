// Methods of WMI classes whose provider the machine description describes. The one provider here
// is the firmware's: a class listed under "$firmware" of its namespace serves SystemConfig,
// SystemConfigEx and GetBufferData over the data blocks that the description gives. A successful
// SystemConfig or SystemConfigEx selects a block; GetBufferData reads words of the selected block.
// The selection lives as long as the process, as the firmware keeps it between calls.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/text.h"
#include "wmi_internal.h"

namespace plat::wmi {

namespace {

using nlohmann::json;

struct MethodSchema {
  const wchar_t* name;
  std::vector<const wchar_t*> in;
  std::vector<const wchar_t*> out;
};

const MethodSchema kFirmwareMethods[] = {
    {L"SystemConfig", {L"Sig", L"Func", L"DataSig"}, {L"ErrorCode"}},
    {L"SystemConfigEx", {L"Sig", L"Func", L"DataSig", L"DataIndex"}, {L"ErrorCode"}},
    {L"GetBufferData", {L"Index"}, {L"DataN"}},
};

// What the firmware answers when the signature is not its own, and when no block has the
// function and tag asked for.
constexpr uint32_t kWrongSignature = 1;
constexpr uint32_t kNoSuchBlock = 2;

const MethodSchema* FindSchema(std::wstring_view method) {
  for (const MethodSchema& schema : kFirmwareMethods)
    if (EqualsNoCase(schema.name, method))
      return &schema;
  return nullptr;
}

const json* MemberNoCase(const json& object, std::wstring_view name) {
  if (!object.is_object())
    return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualsNoCase(FromUtf8(it.key()), name))
      return &*it;
  return nullptr;
}

// The description's "$firmware" entry of a class, or null.
const json* FirmwareOf(const json& description, const std::wstring& nameSpace,
                       std::wstring_view className) {
  auto wmi = description.find("wmi");
  if (wmi == description.end() || !wmi->is_object())
    return nullptr;
  for (auto it = wmi->begin(); it != wmi->end(); ++it) {
    if (!it->is_object() || !EqualsNoCase(CanonicalNamespace(FromUtf8(it.key())), nameSpace))
      continue;
    auto firmware = it->find("$firmware");
    if (firmware == it->end())
      continue;
    if (const json* entry = MemberNoCase(*firmware, className); entry && entry->is_object())
      return entry;
  }
  return nullptr;
}

// A 32-bit word as the description writes it: a number, a decimal or "0x" text, or (for tags)
// four letters taken as one little-endian word.
std::optional<uint32_t> Word(const json& value, bool tag = false) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= INT32_MIN &&
      value.get<int64_t>() <= INT32_MAX)
    return static_cast<uint32_t>(value.get<int64_t>());
  if (!value.is_string())
    return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (tag && text.size() == 4) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
      word = (word << 8) | static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    return word;
  }
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t used = 0;
  try {
    const unsigned long long parsed = std::stoull(text, &used, hex ? 16 : 10);
    if (used != text.size() || parsed > UINT32_MAX || text[0] == '-')
      return std::nullopt;
    return static_cast<uint32_t>(parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<uint32_t> WordMember(const json& object, const char* name, bool tag = false) {
  auto it = object.find(name);
  if (it == object.end())
    return std::nullopt;
  return Word(*it, tag);
}

// An input parameter as a 32-bit word; 0 when it was not set.
uint32_t Parameter(IWbemClassObject* in, const wchar_t* name) {
  if (in == nullptr)
    return 0;
  Value value;
  if (FAILED(in->Get(name, 0, value.get(), nullptr, nullptr)))
    return 0;
  const VARIANT& v = value.variant();
  switch (v.vt) {
    case VT_I4:
    case VT_UI4:
      return static_cast<uint32_t>(v.lVal);
    case VT_I2:
      return static_cast<uint32_t>(static_cast<int32_t>(v.iVal));
    case VT_UI1:
      return v.bVal;
    case VT_BSTR: {
      std::optional<uint32_t> word = Word(json(ToUtf8(v.bstrVal ? v.bstrVal : L"")));
      return word.value_or(0);
    }
    default:
      return 0;
  }
}

ObjectData Parameters(const std::wstring& nameSpace, const std::vector<const wchar_t*>& names,
                      bool isClass) {
  ObjectData data;
  data.nameSpace = nameSpace;
  data.className = L"__PARAMETERS";
  data.isClass = isClass;
  for (const wchar_t* name : names) {
    Property property;
    property.name = name;
    property.type = CIM_UINT32;
    property.value.get()->vt = VT_NULL;
    data.properties.push_back(std::move(property));
  }
  return data;
}

std::wstring SelectionKey(const std::wstring& nameSpace, std::wstring_view className) {
  std::wstring key = nameSpace + L":" + std::wstring(className);
  for (wchar_t& c : key)
    c = FoldCase(c);
  return key;
}

std::mutex& SelectionMutex() {
  static std::mutex mutex;
  return mutex;
}

// The words of the block that each firmware class selected last; none when the last selection
// was refused.
std::map<std::wstring, std::optional<std::vector<uint32_t>>>& Selections() {
  static auto* selections = new std::map<std::wstring, std::optional<std::vector<uint32_t>>>;
  return *selections;
}

bool ListsMethod(const json& firmware, const char* member, std::wstring_view method) {
  auto list = firmware.find(member);
  if (list == firmware.end() || !list->is_array())
    return false;
  for (const json& name : *list)
    if (name.is_string() && EqualsNoCase(FromUtf8(name.get_ref<const std::string&>()), method))
      return true;
  return false;
}

}  // namespace

bool FindMethod(const std::wstring& nameSpace, std::wstring_view className,
                std::wstring_view method, ObjectData* in, ObjectData* out) {
  const MethodSchema* schema = FindSchema(method);
  if (schema == nullptr)
    return false;
  const std::shared_ptr<const json> description = SharedMachineDescription();
  if (FirmwareOf(*description, nameSpace, className) == nullptr)
    return false;
  *in = Parameters(nameSpace, schema->in, true);
  *out = Parameters(nameSpace, schema->out, true);
  return true;
}

HRESULT RunMethod(const std::wstring& nameSpace, std::wstring_view className,
                  std::wstring_view method, IWbemClassObject* in, IWbemClassObject** out) {
  const MethodSchema* schema = FindSchema(method);
  const std::shared_ptr<const json> description = SharedMachineDescription();
  const json* firmware = FirmwareOf(*description, nameSpace, className);
  if (schema == nullptr || firmware == nullptr)
    return WBEM_E_INVALID_METHOD;
  if (ListsMethod(*firmware, "failMethods", schema->name))
    return WBEM_E_FAILED;

  const std::wstring key = SelectionKey(nameSpace, className);
  uint32_t answer = 0;
  if (EqualsNoCase(schema->name, L"GetBufferData")) {
    const uint32_t index = Parameter(in, L"Index");
    std::lock_guard lock(SelectionMutex());
    const auto& selected = Selections()[key];
    if (selected && index < selected->size())
      answer = (*selected)[index];
  } else {
    const bool extended = EqualsNoCase(schema->name, L"SystemConfigEx");
    const uint32_t signature = Parameter(in, L"Sig");
    const uint32_t function = Parameter(in, L"Func");
    const uint32_t tag = Parameter(in, L"DataSig");
    const uint32_t index = extended ? Parameter(in, L"DataIndex") : 0;
    std::optional<std::vector<uint32_t>> selection;
    if (WordMember(*firmware, "signature") != signature) {
      answer = kWrongSignature;
    } else {
      answer = kNoSuchBlock;
      auto blocks = firmware->find("blocks");
      if (blocks != firmware->end() && blocks->is_array()) {
        for (const json& block : *blocks) {
          if (!block.is_object() || WordMember(block, "func") != function ||
              WordMember(block, "dataSig", true) != tag ||
              WordMember(block, "dataIndex").value_or(0) != index)
            continue;
          if (block.value("fails", false)) {
            std::lock_guard lock(SelectionMutex());
            Selections()[key].reset();
            return WBEM_E_FAILED;
          }
          answer = WordMember(block, "errorCode").value_or(0);
          if (answer == 0) {
            selection.emplace();
            auto words = block.find("words");
            if (words != block.end() && words->is_array())
              for (const json& word : *words)
                selection->push_back(Word(word).value_or(0));
          }
          break;
        }
      }
    }
    std::lock_guard lock(SelectionMutex());
    Selections()[key] = std::move(selection);
  }
  if (out != nullptr) {
    ObjectData result = Parameters(nameSpace, schema->out, false);
    VARIANT* v = result.properties.front().value.get();
    v->vt = VT_I4;
    v->lVal = static_cast<LONG>(answer);
    *out = NewObject(std::move(result));
  }
  return WBEM_S_NO_ERROR;
}

}  // namespace plat::wmi
