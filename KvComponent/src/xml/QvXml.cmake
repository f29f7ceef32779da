# The XML configuration files of the fan library, on TinyXML 2.6.
if(NOT TARGET kovo_tinyxml)
  pkg_check_modules(KOVO_TINYXML QUIET IMPORTED_TARGET tinyxml)
  if(KOVO_TINYXML_FOUND)
    add_library(kovo_tinyxml INTERFACE)
    target_link_libraries(kovo_tinyxml INTERFACE PkgConfig::KOVO_TINYXML)
  else()
    find_path(KOVO_TINYXML_INCLUDE_DIR tinyxml.h)
    find_library(KOVO_TINYXML_LIBRARY tinyxml)
    if(NOT KOVO_TINYXML_INCLUDE_DIR OR NOT KOVO_TINYXML_LIBRARY)
      message(FATAL_ERROR "Missing dependency: TinyXML 2.6 was not found; install the Debian package 'libtinyxml-dev' (scripts/install-deps does it)")
    endif()
    add_library(kovo_tinyxml INTERFACE)
    target_include_directories(kovo_tinyxml INTERFACE ${KOVO_TINYXML_INCLUDE_DIR})
    target_link_libraries(kovo_tinyxml INTERFACE ${KOVO_TINYXML_LIBRARY})
  endif()
endif()

add_library(kvqvxml STATIC QvXml.cpp)
target_include_directories(kvqvxml PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvqvxml PUBLIC kvwin32 PRIVATE kovo_tinyxml)

kovo_add_test(kovo_qvxml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/QvXml_test.cpp
              LIBS kvqvxml kovo_tinyxml kvwin32_testing)
