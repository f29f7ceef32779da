// sqlite_writer COUNT LABEL: inserts COUNT rows (LABEL, i) into table t of the database
// "C:\ProgramData\KOVO\t.db", each under the machine's mutex "Global\DBMutex", as the plug-ins
// guard their database; prints "done" and exits 0.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  const int count = std::atoi(argv[1]);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\DBMutex");
  sqlite3* db = nullptr;
  if (mutex == nullptr || sqlite3_open("C:\\ProgramData\\KOVO\\t.db", &db) != SQLITE_OK)
    return 3;
  sqlite3_busy_timeout(db, 10000);
  for (int i = 0; i < count; ++i) {
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
      return 4;
    const std::string insert =
        "INSERT INTO t VALUES('" + std::string(argv[2]) + "', " + std::to_string(i) + ")";
    const int result = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
    ReleaseMutex(mutex);
    if (result != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      return 5;
    }
  }
  sqlite3_close(db);
  CloseHandle(mutex);
  std::printf("done\n");
  return 0;
}
