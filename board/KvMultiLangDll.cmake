# The translation library client of the fan library.
add_library(kvmultilangdll STATIC multilang/KvMultiLangDll.cpp)
target_include_directories(kvmultilangdll PUBLIC ${CMAKE_CURRENT_LIST_DIR}/multilang)
target_link_libraries(kvmultilangdll PUBLIC kvwin32)

add_subdirectory(multilang/tests)
