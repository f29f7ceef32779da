// The forms that names and values may take on their way into a statement: a value is exactly one
// SQL literal, a name a plain word, so that no caller text can change what a statement does.
#pragma once

#include <cstdint>
#include <string>

// ASCII letters, digits and underscores, at least one.
bool IsPlainWord(const std::wstring& text);
// A plain word, or one in double quotes ("73pn"); with `singleQuotesToo` also in single quotes,
// as rows name the column '73pn'.
bool IsColumnName(const std::wstring& text, bool singleQuotesToo);
// NULL, a decimal number with optional sign and fraction, or a text between single quotes.
bool IsLiteralValue(const std::wstring& value);
// A literal as it goes into the statement: a quoted text has every inner quote doubled.
std::wstring StatementLiteral(const std::wstring& value);
// The text quoted as the row format writes texts: a quote, the text, a quote.
inline std::wstring Quoted(const std::wstring& text) {
  return L"'" + text + L"'";
}

class KovoValueSet;
// The largest decimal key of a "Columns" set (-1 when it has none): loops over a caller's Count
// stop there, so a huge Count costs nothing.
int32_t LargestIndex(const KovoValueSet& columns);
