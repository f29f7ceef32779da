// The check of a database file before it is packed or uploaded: it may go only when it opens,
// its tables can be listed, and none of them holds a row older than 90 days.
#pragma once

#include <string>

class BaseZHFPlugin;

// `isCopy`: a copy in the Upload folder, opened read-only and passing when missing; otherwise the
// live file, opened for writing so that SQLite can roll back a hot journal before it is copied.
bool CheckDBData(BaseZHFPlugin& plugin, const std::wstring& path, bool isCopy);
