// The user's home region and language list, from the machine description's host section
// (`region`, `languages`: machines/README.md).
#pragma once

#include "kovo/export.h"
#include "win32/types.h"

typedef LONG GEOID;
typedef DWORD GEOTYPE;
typedef DWORD GEOCLASS;
typedef WORD LANGID;

#define GEOID_NOT_AVAILABLE (-1)
#define GEOCLASS_NATION 16
#define GEOCLASS_REGION 14

#define GEO_NATION 0x0001
#define GEO_LATITUDE 0x0002
#define GEO_LONGITUDE 0x0003
#define GEO_ISO2 0x0004
#define GEO_ISO3 0x0005
#define GEO_FRIENDLYNAME 0x0008
#define GEO_OFFICIALNAME 0x0009
#define GEO_ISO_UN_NUMBER 0x000C

#define MUI_LANGUAGE_ID 0x4
#define MUI_LANGUAGE_NAME 0x8

// The nation of the user's home region; GEOID_NOT_AVAILABLE when the machine has none. Other
// classes than GEOCLASS_NATION are not available either.
KOVO_EXPORT_C GEOID GetUserGeoID(GEOCLASS geoClass);
// A fact of a nation: the count of characters with the terminator (the size needed when `size`
// is 0), or 0 with ERROR_INVALID_PARAMETER (unknown nation or type) or ERROR_INSUFFICIENT_BUFFER.
// `language` 0 is the user's; the names are in English whatever it is.
KOVO_EXPORT_C int GetGeoInfoW(GEOID location, GEOTYPE type, LPWSTR data, int size, LANGID language);
// The user's languages, most preferred first, as a list of texts each ending in a NUL and the list
// in a second one (MUI_LANGUAGE_NAME: tags such as "en-US"). `buffer` null asks for the size in
// characters; a small one gives ERROR_INSUFFICIENT_BUFFER. MUI_LANGUAGE_ID is not offered.
KOVO_EXPORT_C BOOL GetUserPreferredUILanguages(DWORD flags, ULONG* count, LPWSTR buffer,
                                               ULONG* size);
