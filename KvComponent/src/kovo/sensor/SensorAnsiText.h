// Wide text in the ANSI code page, as the sensor lists hand out their names.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "win32.h"

namespace qv {

// An error that carries the HRESULT of the failure.
class HResultError : public std::runtime_error {
 public:
  HResultError(HRESULT code, const char* what) : std::runtime_error(what), code_(code) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// The ANSI form of a wide text, in a buffer of its own. A null text gives an empty object; a
// conversion that fails raises HResultError(E_OUTOFMEMORY).
class UnicodeToAnsi {
 public:
  explicit UnicodeToAnsi(const wchar_t* text);
  UnicodeToAnsi(const UnicodeToAnsi&) = delete;
  UnicodeToAnsi& operator=(const UnicodeToAnsi&) = delete;

  // Null for an empty object.
  const char* get() const { return buffer_.get(); }
  // Bytes before the terminating NUL.
  size_t length() const { return length_; }

 private:
  std::unique_ptr<char[]> buffer_;
  size_t length_ = 0;
};

// The ANSI form of `text`; empty for an empty text.
std::string ToAnsiString(const std::wstring& text);

}  // namespace qv
