/*
 * Maps numeric error codes to fixed English texts for the message formatter. The table is a
 * constant array searched from the front, so there is no state to set up and no order of calls to
 * keep. The pointer handed out refers to a string literal that lives as long as the program, so
 * callers neither free nor change it. The texts are templates rather than finished output:
 * FormatMessageW still expands their percent sequences and, when a width is given, turns their
 * line breaks into blanks.
 */
#include "message_table.h"

namespace plat {
namespace {

// One row of the table. A new row may go anywhere, as the lookup does not rely on ascending codes:
// 15100 already stands before 12001. A code should appear once, since a second row with the same
// code would never be reached.
struct Message {
  // Compared as a whole value, so a code wrapped in an HRESULT, such as 0x80070005, does not find
  // the row for 5.
  DWORD code;
  // Ends in \r\n, as the rows here all do, and is read as a message template: %1 and %2 are
  // inserts, as in 193 and 317, and a literal percent sign has to be written %%. A row with
  // inserts makes FormatMessageW fail when the caller passes no arguments, unless it asks for
  // inserts to be ignored.
  const wchar_t* text;
};

// The codes that the layer itself reports, and the transport errors of the HTTP client.
constexpr Message kMessages[] = {
    {0, L"The operation completed successfully.\r\n"},
    {1, L"Incorrect function.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {4, L"The system cannot open the file.\r\n"},
    {5, L"Access is denied.\r\n"},
    {6, L"The handle is invalid.\r\n"},
    {8, L"Not enough memory resources are available to process this command.\r\n"},
    {11, L"An attempt was made to load a program with an incorrect format.\r\n"},
    {13, L"The data is invalid.\r\n"},
    {14, L"Not enough memory resources are available to complete this operation.\r\n"},
    {18, L"There are no more files.\r\n"},
    {29, L"The system cannot write to the specified device.\r\n"},
    {30, L"The system cannot read from the specified device.\r\n"},
    {31, L"A device attached to the system is not functioning.\r\n"},
    {32, L"The process cannot access the file because it is being used by another process.\r\n"},
    {38, L"Reached the end of the file.\r\n"},
    {50, L"The request is not supported.\r\n"},
    {80, L"The file exists.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {109, L"The pipe has been ended.\r\n"},
    {110, L"The system cannot open the device or file specified.\r\n"},
    {111, L"The file name is too long.\r\n"},
    {120, L"This function is not supported on this system.\r\n"},
    {121, L"The semaphore timeout period has expired.\r\n"},
    {122, L"The data area passed to a system call is too small.\r\n"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, L"The specified module could not be found.\r\n"},
    {127, L"The specified procedure could not be found.\r\n"},
    {145, L"The directory is not empty.\r\n"},
    {160, L"One or more arguments are not correct.\r\n"},
    {161, L"The specified path is invalid.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {193, L"%1 is not a valid Win32 application.\r\n"},
    {203, L"The system could not find the environment option that was entered.\r\n"},
    {206, L"The filename or extension is too long.\r\n"},
    {231, L"All pipe instances are busy.\r\n"},
    {232, L"The pipe is being closed.\r\n"},
    {233, L"No process is on the other end of the pipe.\r\n"},
    {234, L"More data is available.\r\n"},
    {258, L"The wait operation timed out.\r\n"},
    {259, L"No more data is available.\r\n"},
    {267, L"The directory name is invalid.\r\n"},
    {288, L"Attempt to release mutex not owned by caller.\r\n"},
    {299, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317,
     L"The system cannot find message text for message number 0x%1 in the message file for "
     L"%2.\r\n"},
    {535, L"Pipe connected.\r\n"},
    {998, L"Invalid access to memory location.\r\n"},
    {1004, L"Invalid flags.\r\n"},
    {1011, L"The configuration registry key could not be opened.\r\n"},
    {1012, L"The configuration registry key could not be read.\r\n"},
    {1013, L"The configuration registry key could not be written.\r\n"},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1060, L"The specified service does not exist as an installed service.\r\n"},
    {1114, L"A dynamic link library (DLL) initialization routine failed.\r\n"},
    {1155, L"No application is associated with the specified file for this operation.\r\n"},
    {1168, L"Element not found.\r\n"},
    {1223, L"The operation was canceled by the user.\r\n"},
    {1300, L"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1314, L"A required privilege is not held by the client.\r\n"},
    {1460, L"This operation returned because the timeout period expired.\r\n"},
    {1630, L"Data of this type is not supported.\r\n"},
    {15100, L"The resource loader failed to find MUI file.\r\n"},
    {12001, L"No more handles could be generated at this time.\r\n"},
    {12002, L"The operation timed out\r\n"},
    {12004, L"An internal error occurred.\r\n"},
    {12005, L"The URL is invalid.\r\n"},
    {12006, L"The URL does not use a recognized protocol\r\n"},
    {12007, L"The server name or address could not be resolved\r\n"},
    {12009,
     L"A request to InternetQueryOption or InternetSetOption specified an invalid option "
     L"value.\r\n"},
    {12017,
     L"The operation was canceled, usually because the handle on which the request was "
     L"operating was closed before the operation completed.\r\n"},
    {12018, L"The type of handle supplied is incorrect for this operation.\r\n"},
    {12019,
     L"The requested operation cannot be carried out because the handle supplied is not "
     L"in the correct state.\r\n"},
    {12029, L"A connection with the server could not be established\r\n"},
    {12030, L"The connection with the server was terminated abnormally\r\n"},
    {12152, L"The server returned an invalid or unrecognized response\r\n"},
    {12175, L"A security error occurred\r\n"},
};

}  // namespace

// Gives nullptr for a code with no row, for example 7, and FormatMessageW reports that as
// ERROR_MR_MID_NOT_FOUND. Code 0 has a row of its own, so it yields a text and not the not-found
// result.
const wchar_t* SystemMessageText(DWORD code) {
  // A plain scan from the first row: the cost grows with the table, and a code without a row is
  // compared with every entry.
  for (const Message& message : kMessages)
    if (message.code == code)
      return message.text;
  return nullptr;
}

}  // namespace plat
