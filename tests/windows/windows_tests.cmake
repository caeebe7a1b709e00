# The test programs of the Windows lane, built with the posix-threads compiler and run under
# Wine by scripts/test-windows (CTest starts each through wine). They load the module built in
# the win32 tree (FILVEX_WINDOWS_MODULE_DIR), beside which scripts/test-windows puts them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# GoogleTest from Debian's sources.
set(FILVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${FILVEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

enable_testing()

# The core's tests that need nothing of the embedded platform, on the genuine Win32 API: the
# bounded text, name and path helpers.
file(GLOB BASE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/base/*.cpp)
add_library(filvex_portable STATIC ${BASE_SOURCES} ${CMAKE_SOURCE_DIR}/archive/zip_paths.cpp ${CMAKE_SOURCE_DIR}/links/replace_path_part.cpp)
target_include_directories(filvex_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(filvex_portable PUBLIC filvex_mapi32 ${FILVEX_SYSTEM_LIBRARIES})
file(GLOB PORTABLE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/base/*.cpp)
# The digest stream's test writes through the embedded platform's stream base, which this lane
# does not build; it runs on Linux.
list(FILTER PORTABLE_TESTS EXCLUDE REGEX "digest_stream_test\\.cpp$")
list(APPEND PORTABLE_TESTS ${CMAKE_SOURCE_DIR}/tests/archive/zip_paths_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/links/replace_path_part_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/sha256.cpp)
add_executable(portable_tests ${PORTABLE_TESTS}
  ${CMAKE_SOURCE_DIR}/tests/windows/client/wine_quirks.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/client/import_binding.cpp)
target_link_libraries(portable_tests PRIVATE filvex_portable gtest gtest_main)
add_test(NAME portable_tests COMMAND portable_tests)
target_sources(portable_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows/utf8_code_page.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/windows/utf8_code_page.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/utf8_code_page.manifest)

# The stand-in mail client with the module loaded into it.
file(GLOB CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/client/*.cpp)
file(GLOB CLIENT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
# The user's command that the tests have the module run: it leaves proof of its argument.
add_executable(command_proof ${CMAKE_SOURCE_DIR}/tests/windows/command_proof.cpp)
target_link_options(command_proof PRIVATE -static)
add_executable(stand_in_client_tests ${CLIENT_TESTS} ${CLIENT_SOURCES}
  ${CMAKE_SOURCE_DIR}/resources/string_table.cpp)
target_include_directories(stand_in_client_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(stand_in_client_tests PRIVATE gtest gtest_main filvex_mapi32 shlwapi
  ${FILVEX_SYSTEM_LIBRARIES})
add_dependencies(stand_in_client_tests command_proof)
add_test(NAME stand_in_client_tests COMMAND stand_in_client_tests
  --gtest_filter=-SaveCommandTest.*:MailboxCommandTest.*)
# The commands that open messages need the test MAPI32.DLL, and say so when they skip.
add_test(NAME save_command_tests COMMAND stand_in_client_tests --gtest_filter=SaveCommandTest.*)
add_test(NAME mailbox_command_tests COMMAND stand_in_client_tests
  --gtest_filter=MailboxCommandTest.*)
set_tests_properties(save_command_tests mailbox_command_tests PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
