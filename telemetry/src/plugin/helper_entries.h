// The entry points of the usage plug-in's outside helper libraries, as the plug-in calls them.
#pragma once

#include <cstdint>

#include "win32/types.h"

using EncryptAESFunction = bool (*)(const wchar_t* source, const wchar_t* target);
using DecryptAESFunction = bool (*)(const wchar_t* source, const wchar_t* target);
// The error text comes back in a caller buffer of errorChars wide characters.
using DirectSQLFunction = bool (*)(const wchar_t* database, const wchar_t* statement,
                                   wchar_t* error, uint32_t errorChars);
using InitCFunction = bool (*)(const char* trackId, const char* serialNumber,
                               const char* callerAppVersion, const char* callerServiceVersion,
                               const char* winVersion, const char* uiLanguage,
                               const wchar_t* biDbFolder, int reserved, const char* geo,
                               int timeZone, bool isAutoTimeZone, bool isDebug, int biType);
using BIUploadFromFilesFunction = void (*)(const char* biDbFolder, const char* trackId,
                                           const char* serialNumber, const char* randomUuid,
                                           const char* deviceModel, int productType,
                                           const char* callerAppName, const char* manufacturingDate,
                                           int biServer, const char* geo, int timeZone,
                                           bool isAutoTimeZone, bool isDebug);
using QueryWinVersionFunction = bool (*)(char* buffer, int size);
using BISendEventFunction = void (*)(int subject, const wchar_t* category, int behavior, int page,
                                     int count);

struct HelperEntries {
  EncryptAESFunction EncryptAES = nullptr;
  DecryptAESFunction DecryptAES = nullptr;
  DirectSQLFunction KVSQL_DirectSQL = nullptr;
  InitCFunction Init_C = nullptr;
  BIUploadFromFilesFunction BIUploadFromFiles = nullptr;
  QueryWinVersionFunction QueryWinVersion = nullptr;
  BISendEventFunction BISendEvent_W = nullptr;
};
