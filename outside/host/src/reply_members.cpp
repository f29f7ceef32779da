#include <charconv>
#include <cstring>

#include "plat/text.h"
#include "zhfhost/host.h"

namespace zhfhost {
namespace {

// A text on one line that a reader can turn back into the text: a backslash, a line break, a
// carriage return and a tab are written as \\, \n, \r and \t.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        line += L"\\\\";
        break;
      case L'\n':
        line += L"\\n";
        break;
      case L'\r':
        line += L"\\r";
        break;
      case L'\t':
        line += L"\\t";
        break;
      default:
        line += c;
    }
  }
  return line;
}

// The shortest digits that read back as the same double.
std::wstring DoubleText(double value) {
  char digits[64];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  if (error != std::errc())
    return L"";
  return std::wstring(digits, end);
}

std::wstring ValueText(const KovoValueSet::ZHFValue& value) {
  switch (value.GetType()) {
    case ZHFValueType::Bool: {
      bool flag = false;
      return value.ReadBool(&flag) ? std::to_wstring(flag ? 1 : 0) : L"";
    }
    case ZHFValueType::Int: {
      int32_t number = 0;
      return value.ReadInt(&number) ? std::to_wstring(number) : L"";
    }
    case ZHFValueType::UInt: {
      uint32_t number = 0;
      return value.ReadUInt(&number) ? std::to_wstring(number) : L"";
    }
    case ZHFValueType::Int64: {
      int64_t number = 0;
      return value.ReadInt64(&number) ? std::to_wstring(number) : L"";
    }
    case ZHFValueType::UInt64: {
      uint64_t number = 0;
      return value.ReadUInt64(&number) ? std::to_wstring(number) : L"";
    }
    case ZHFValueType::Double: {
      double number = 0;
      return value.ReadDouble(&number) ? DoubleText(number) : L"";
    }
    case ZHFValueType::String:
      return OneLine(value.GetWString());
    case ZHFValueType::Array:
      return HexText(value.GetPayload(), static_cast<size_t>(value.GetPayloadSize()));
    case ZHFValueType::Child:
      break;
  }
  return L"";
}

void AddMemberLines(const KovoValueSet& set, const std::wstring& prefix,
                    std::vector<std::wstring>* lines) {
  KovoValueSet walked(set);
  walked.ResetCursor();
  std::string key;
  KovoValueSet::ZHFValue* value = nullptr;
  while (walked.NextEntry(&key, &value)) {
    const std::wstring name = prefix + plat::FromUtf8(key);
    if (value->GetChildSet() != nullptr)
      AddMemberLines(*value->GetChildSet(), name + L".", lines);
    else
      lines->push_back(L"member " + name + L"=" + ValueText(*value));
  }
}

}  // namespace

std::vector<std::wstring> MemberLines(const KovoValueSet& set) {
  std::vector<std::wstring> lines;
  AddMemberLines(set, L"", &lines);
  return lines;
}

}  // namespace zhfhost
