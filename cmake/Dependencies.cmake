# Every outside dependency is a Debian package; scripts/install-deps installs the missing ones.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

macro(kovo_require_package found debian_package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package '${debian_package}' (scripts/install-deps does it)")
  endif()
endmacro()

find_package(GTest QUIET)
kovo_require_package(GTest_FOUND "libgtest-dev libgmock-dev")

find_package(nlohmann_json 3 QUIET)
kovo_require_package(nlohmann_json_FOUND "nlohmann-json3-dev")

find_package(RapidJSON QUIET)
kovo_require_package(RapidJSON_FOUND "rapidjson-dev")

find_package(OpenSSL QUIET)
kovo_require_package(OPENSSL_FOUND "libssl-dev")

find_package(SQLite3 QUIET)
kovo_require_package(SQLite3_FOUND "libsqlite3-dev")

find_package(CURL QUIET)
kovo_require_package(CURL_FOUND "libcurl4-openssl-dev")

find_package(benchmark QUIET)
