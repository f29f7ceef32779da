/*
 * Looks up a Win32 error code in a fixed table of message texts.
 */
#include "system_error_text.h"

namespace kvlog::detail {

// The text is replaced only on a match and is otherwise left as it was, so the caller must test
// the result before using it.
bool SystemErrorText(DWORD code, std::wstring* text) {
  struct Entry {
    DWORD code;
    const wchar_t* text;
  };
  // The scan takes the first match and does not rely on the order, but a code listed twice would
  // hide its second text.
  static constexpr Entry kTexts[] = {
      {ERROR_SUCCESS, L"The operation completed successfully.\r\n"},
      {ERROR_INVALID_FUNCTION, L"Incorrect function.\r\n"},
      {ERROR_FILE_NOT_FOUND, L"The file could not be found.\r\n"},
      {ERROR_PATH_NOT_FOUND, L"The path could not be found.\r\n"},
      {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
      {ERROR_INVALID_HANDLE, L"The handle is not valid.\r\n"},
      {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available for this command.\r\n"},
      {ERROR_SHARING_VIOLATION, L"The file is in use by another process.\r\n"},
      {ERROR_FILE_EXISTS, L"The file already exists.\r\n"},
      {ERROR_INVALID_PARAMETER, L"A parameter is not valid.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small.\r\n"},
      {ERROR_INVALID_NAME, L"The file name, folder name or volume label syntax is not valid.\r\n"},
      {ERROR_ALREADY_EXISTS, L"The file cannot be created because it already exists.\r\n"},
      {ERROR_DIRECTORY, L"The folder name is not valid.\r\n"},
  };
  for (const Entry& entry : kTexts) {
    if (entry.code == code) {
      *text = entry.text;
      return true;
    }
  }
  return false;
}

}  // namespace kvlog::detail
