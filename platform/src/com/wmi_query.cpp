// The WQL subset that the system's queries use: SELECT of a property list or *, FROM one class, an
// optional WHERE of comparisons (=, <>, !=, <, >, <=, >=, IS [NOT] NULL) joined with AND, OR, NOT
// and parentheses. Keywords and names ignore letter case, texts compare without regard to it, as
// WMI compares them; literals are texts in single or double quotes (a backslash escapes the next
// character), numbers, TRUE, FALSE and NULL.
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <optional>

#include "plat/text.h"
#include "wmi_internal.h"

namespace plat::wmi {

namespace {

enum class Op { kEqual, kNotEqual, kLess, kGreater, kLessOrEqual, kGreaterOrEqual };

struct Literal {
  enum Kind { kText, kNumber, kBoolean, kNull } kind = kNull;
  std::wstring text;
  long double number = 0;
  bool boolean = false;
};

}  // namespace

struct Condition {
  enum Kind { kAnd, kOr, kNot, kCompare, kIsNull } kind = kCompare;
  std::shared_ptr<const Condition> left;
  std::shared_ptr<const Condition> right;
  std::wstring property;
  Op op = Op::kEqual;
  Literal literal;
  bool negated = false;  // IS NOT NULL
};

namespace {

struct Token {
  enum Kind { kName, kText, kNumber, kSymbol, kEnd } kind = kEnd;
  std::wstring text;
};

bool IsNameStart(wchar_t c) {
  return c == L'_' || std::iswalpha(static_cast<wint_t>(c));
}
bool IsNameChar(wchar_t c) {
  return IsNameStart(c) || std::iswdigit(static_cast<wint_t>(c));
}

bool Tokenize(std::wstring_view text, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < text.size()) {
    wchar_t c = text[i];
    if (std::iswspace(static_cast<wint_t>(c))) {
      ++i;
    } else if (IsNameStart(c)) {
      size_t start = i;
      while (i < text.size() && IsNameChar(text[i]))
        ++i;
      tokens->push_back({Token::kName, std::wstring(text.substr(start, i - start))});
    } else if (std::iswdigit(static_cast<wint_t>(c)) ||
               ((c == L'-' || c == L'+') && i + 1 < text.size() &&
                std::iswdigit(static_cast<wint_t>(text[i + 1])))) {
      size_t start = i++;
      while (i < text.size() && (std::iswalnum(static_cast<wint_t>(text[i])) || text[i] == L'.'))
        ++i;
      tokens->push_back({Token::kNumber, std::wstring(text.substr(start, i - start))});
    } else if (c == L'\'' || c == L'"') {
      std::wstring value;
      ++i;
      while (true) {
        if (i >= text.size())
          return false;
        if (text[i] == c)
          break;
        if (text[i] == L'\\' && i + 1 < text.size())
          ++i;
        value.push_back(text[i++]);
      }
      ++i;
      tokens->push_back({Token::kText, value});
    } else {
      static const wchar_t* kSymbols[] = {L"<>", L"!=", L"<=", L">=", L"=", L"<",
                                          L">",  L"(",  L")",  L",",  L"*"};
      bool found = false;
      for (const wchar_t* symbol : kSymbols) {
        std::wstring_view s(symbol);
        if (text.substr(i, s.size()) == s) {
          tokens->push_back({Token::kSymbol, std::wstring(s)});
          i += s.size();
          found = true;
          break;
        }
      }
      if (!found)
        return false;
    }
  }
  tokens->push_back({Token::kEnd, L""});
  return true;
}

bool ParseNumber(const std::wstring& text, long double* number) {
  if (text.empty())
    return false;
  wchar_t* end = nullptr;
  errno = 0;
  bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  if (hex)
    *number = static_cast<long double>(std::wcstoull(text.c_str(), &end, 16));
  else
    *number = std::wcstold(text.c_str(), &end);
  return errno == 0 && end != nullptr && *end == 0;
}

// A condition is parsed, matched and freed by recursion, so hostile text must not nest or chain
// it without bound: deeper or longer conditions than any real query are refused.
constexpr int kMaxConditionDepth = 64;
constexpr int kMaxConditionJoins = 1024;

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool ParseQuery(Query* query) {
    if (!Keyword(L"SELECT"))
      return false;
    if (Symbol(L"*")) {
      query->allProperties = true;
    } else {
      do {
        if (Peek().kind != Token::kName || IsReserved(Peek().text))
          return false;
        query->properties.push_back(Take().text);
      } while (Symbol(L","));
    }
    if (!Keyword(L"FROM") || Peek().kind != Token::kName || IsReserved(Peek().text))
      return false;
    query->className = Take().text;
    if (Keyword(L"WHERE")) {
      query->where = ParseOr();
      if (!query->where)
        return false;
    }
    return Peek().kind == Token::kEnd;
  }

 private:
  const Token& Peek() const { return tokens_[position_]; }
  Token Take() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }
  bool Keyword(const wchar_t* word) {
    if (Peek().kind == Token::kName && EqualsNoCase(Peek().text, word)) {
      ++position_;
      return true;
    }
    return false;
  }
  bool Symbol(const wchar_t* symbol) {
    if (Peek().kind == Token::kSymbol && Peek().text == symbol) {
      ++position_;
      return true;
    }
    return false;
  }
  static bool IsReserved(const std::wstring& word) {
    for (const wchar_t* reserved :
         {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR", L"NOT", L"IS", L"NULL", L"TRUE", L"FALSE"})
      if (EqualsNoCase(word, reserved))
        return true;
    return false;
  }

  std::shared_ptr<const Condition> Join(Condition::Kind kind, std::shared_ptr<const Condition> a,
                                        std::shared_ptr<const Condition> b) {
    if (++joins_ > kMaxConditionJoins)
      return nullptr;
    auto joined = std::make_shared<Condition>();
    joined->kind = kind;
    joined->left = std::move(a);
    joined->right = std::move(b);
    return joined;
  }

  std::shared_ptr<const Condition> ParseOr() {
    auto left = ParseAnd();
    while (left && Keyword(L"OR")) {
      auto right = ParseAnd();
      if (!right)
        return nullptr;
      left = Join(Condition::kOr, left, right);
    }
    return left;
  }

  std::shared_ptr<const Condition> ParseAnd() {
    auto left = ParseNot();
    while (left && Keyword(L"AND")) {
      auto right = ParseNot();
      if (!right)
        return nullptr;
      left = Join(Condition::kAnd, left, right);
    }
    return left;
  }

  std::shared_ptr<const Condition> ParseNot() {
    struct Nesting {
      int& depth;
      explicit Nesting(int& d) : depth(++d) {}
      ~Nesting() { --depth; }
    } nesting(depth_);
    if (depth_ > kMaxConditionDepth)
      return nullptr;
    if (Keyword(L"NOT")) {
      auto inner = ParseNot();
      return inner ? Join(Condition::kNot, inner, nullptr) : nullptr;
    }
    if (Symbol(L"(")) {
      auto inner = ParseOr();
      return inner && Symbol(L")") ? inner : nullptr;
    }
    return ParseComparison();
  }

  std::optional<Literal> ParseLiteral() {
    Literal literal;
    const Token& token = Peek();
    if (token.kind == Token::kText) {
      literal.kind = Literal::kText;
      literal.text = Take().text;
    } else if (token.kind == Token::kNumber) {
      literal.kind = Literal::kNumber;
      literal.text = Take().text;
      if (!ParseNumber(literal.text, &literal.number))
        return std::nullopt;
    } else if (Keyword(L"TRUE") || Keyword(L"FALSE")) {
      literal.kind = Literal::kBoolean;
      literal.boolean = EqualsNoCase(tokens_[position_ - 1].text, L"TRUE");
    } else if (Keyword(L"NULL")) {
      literal.kind = Literal::kNull;
    } else {
      return std::nullopt;
    }
    return literal;
  }

  std::optional<Op> ParseOp() {
    static const std::pair<const wchar_t*, Op> kOps[] = {
        {L"=", Op::kEqual},          {L"<>", Op::kNotEqual}, {L"!=", Op::kNotEqual},
        {L"<", Op::kLess},           {L">", Op::kGreater},   {L"<=", Op::kLessOrEqual},
        {L">=", Op::kGreaterOrEqual}};
    for (const auto& [text, op] : kOps)
      if (Symbol(text))
        return op;
    return std::nullopt;
  }

  static Op Mirror(Op op) {
    switch (op) {
      case Op::kLess:
        return Op::kGreater;
      case Op::kGreater:
        return Op::kLess;
      case Op::kLessOrEqual:
        return Op::kGreaterOrEqual;
      case Op::kGreaterOrEqual:
        return Op::kLessOrEqual;
      default:
        return op;
    }
  }

  std::shared_ptr<const Condition> ParseComparison() {
    auto condition = std::make_shared<Condition>();
    bool propertyFirst = Peek().kind == Token::kName && !IsReserved(Peek().text);
    if (propertyFirst) {
      condition->property = Take().text;
      if (Keyword(L"IS")) {
        condition->kind = Condition::kIsNull;
        condition->negated = Keyword(L"NOT");
        return Keyword(L"NULL") ? condition : nullptr;
      }
      auto op = ParseOp();
      auto literal = op ? ParseLiteral() : std::nullopt;
      if (!literal)
        return nullptr;
      condition->op = *op;
      condition->literal = *literal;
    } else {
      // 'x' = Name reads as Name = 'x'.
      auto literal = ParseLiteral();
      auto op = literal ? ParseOp() : std::nullopt;
      if (!op || Peek().kind != Token::kName || IsReserved(Peek().text))
        return nullptr;
      condition->property = Take().text;
      condition->op = Mirror(*op);
      condition->literal = *literal;
    }
    if (condition->literal.kind == Literal::kNull) {
      if (condition->op != Op::kEqual && condition->op != Op::kNotEqual)
        return nullptr;
      condition->kind = Condition::kIsNull;
      condition->negated = condition->op == Op::kNotEqual;
    }
    return condition;
  }

  std::vector<Token> tokens_;
  size_t position_ = 0;
  int depth_ = 0;
  int joins_ = 0;
};

// A property's value as a comparison reads it.
struct Operand {
  enum Kind { kText, kNumber, kBoolean, kNone } kind = kNone;
  std::wstring text;
  long double number = 0;
  bool boolean = false;
};

Operand ReadOperand(const Property& property) {
  Operand operand;
  const VARIANT& v = property.value.variant();
  CIMTYPE type = property.type & ~CIM_FLAG_ARRAY;
  switch (v.vt) {
    case VT_BSTR:
      operand.text = v.bstrVal ? v.bstrVal : L"";
      if ((type == CIM_UINT64 || type == CIM_SINT64) && ParseNumber(operand.text, &operand.number))
        operand.kind = Operand::kNumber;
      else
        operand.kind = Operand::kText;
      break;
    case VT_UI1:
      operand.kind = Operand::kNumber;
      operand.number = v.bVal;
      break;
    case VT_I2:
      operand.kind = Operand::kNumber;
      operand.number = type == CIM_CHAR16 ? static_cast<USHORT>(v.iVal) : v.iVal;
      break;
    case VT_I4:
      operand.kind = Operand::kNumber;
      // WMI hands uint32 as VT_I4; the comparison sees the unsigned number.
      operand.number = type == CIM_UINT32 ? static_cast<long double>(static_cast<ULONG>(v.lVal))
                                          : static_cast<long double>(v.lVal);
      break;
    case VT_R4:
      operand.kind = Operand::kNumber;
      operand.number = v.fltVal;
      break;
    case VT_R8:
      operand.kind = Operand::kNumber;
      operand.number = v.dblVal;
      break;
    case VT_BOOL:
      operand.kind = Operand::kBoolean;
      operand.boolean = v.boolVal != VARIANT_FALSE;
      break;
    default:
      break;
  }
  return operand;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = FoldCase(a[i]);
    wchar_t y = FoldCase(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool Holds(Op op, int order) {
  switch (op) {
    case Op::kEqual:
      return order == 0;
    case Op::kNotEqual:
      return order != 0;
    case Op::kLess:
      return order < 0;
    case Op::kGreater:
      return order > 0;
    case Op::kLessOrEqual:
      return order <= 0;
    case Op::kGreaterOrEqual:
      return order >= 0;
  }
  return false;
}

bool Compare(const Operand& value, Op op, const Literal& literal) {
  switch (value.kind) {
    case Operand::kText:
      if (literal.kind == Literal::kText || literal.kind == Literal::kNumber)
        return Holds(op, CompareNoCase(value.text, literal.text));
      return false;
    case Operand::kNumber: {
      long double number = literal.number;
      if (literal.kind == Literal::kText && !ParseNumber(literal.text, &number))
        return false;
      if (literal.kind == Literal::kBoolean)
        number = literal.boolean ? 1 : 0;
      return Holds(op, value.number < number ? -1 : (value.number > number ? 1 : 0));
    }
    case Operand::kBoolean: {
      bool other;
      if (literal.kind == Literal::kBoolean)
        other = literal.boolean;
      else if (literal.kind == Literal::kNumber)
        other = literal.number != 0;
      else
        return false;
      if (op != Op::kEqual && op != Op::kNotEqual)
        return false;
      return Holds(op, value.boolean == other ? 0 : 1);
    }
    case Operand::kNone:
      return false;
  }
  return false;
}

}  // namespace

HRESULT ParseQuery(std::wstring_view text, Query* query) {
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens))
    return WBEM_E_INVALID_QUERY;
  Query parsed;
  if (!Parser(std::move(tokens)).ParseQuery(&parsed))
    return WBEM_E_INVALID_QUERY;
  *query = std::move(parsed);
  return S_OK;
}

bool Matches(const Condition& condition,
             const std::function<const Property*(std::wstring_view)>& lookup) {
  switch (condition.kind) {
    case Condition::kAnd:
      return Matches(*condition.left, lookup) && Matches(*condition.right, lookup);
    case Condition::kOr:
      return Matches(*condition.left, lookup) || Matches(*condition.right, lookup);
    case Condition::kNot:
      return !Matches(*condition.left, lookup);
    case Condition::kIsNull: {
      const Property* property = lookup(condition.property);
      bool isNull = property == nullptr || property->value.IsNull();
      return isNull != condition.negated;
    }
    case Condition::kCompare: {
      const Property* property = lookup(condition.property);
      if (property == nullptr || property->value.IsNull() ||
          (property->value.variant().vt & VT_ARRAY))
        return false;
      return Compare(ReadOperand(*property), condition.op, condition.literal);
    }
  }
  return false;
}

void ConditionProperties(const Condition& condition,
                         const std::function<void(const std::wstring&)>& visit) {
  if (condition.left)
    ConditionProperties(*condition.left, visit);
  if (condition.right)
    ConditionProperties(*condition.right, visit);
  if (condition.kind == Condition::kCompare || condition.kind == Condition::kIsNull)
    visit(condition.property);
}

}  // namespace plat::wmi
