# The test-only MAPI32.DLL for runs under Wine, whose own MAPI32 leaves the message functions
# unimplemented: the embedded platform's message rooms (store/, msg/) over the system's ole32
# storages, with a trace that injects no faults. Included by the Windows build; the DLL and its
# check program go beside the module in the build folder.
set(FILVEX_MAPI32_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB FILVEX_MAPI32_STORE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/embedded/store/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/unicode/*.cpp)
add_library(filvex_test_mapi32 SHARED
  ${FILVEX_MAPI32_STORE}
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_carried_parts.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_elements.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_on_storage.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_open_parts.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_read.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_write.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_property_stream.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/msg/msg_values.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/com/process_heap.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/com/stream_base.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/trace/no_faults.cpp
  ${CMAKE_SOURCE_DIR}/platform/embedded/trace/run_watch.cpp
  ${FILVEX_MAPI32_DIR}/mapi_guids.cpp
  ${FILVEX_MAPI32_DIR}/stream_on_file.cpp
  ${CMAKE_SOURCE_DIR}/platform/windows/mapi32.def)
target_include_directories(filvex_test_mapi32 PRIVATE ${CMAKE_SOURCE_DIR})
# No runtime DLL of the compiler beside it: Wine loads it from the build folder alone.
target_link_options(filvex_test_mapi32 PRIVATE -static-libgcc -static-libstdc++ -static)
target_link_libraries(filvex_test_mapi32 PRIVATE ole32 uuid shlwapi)
set_target_properties(filvex_test_mapi32 PROPERTIES
  OUTPUT_NAME MAPI32 PREFIX "" SUFFIX ".DLL"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mapi32)

# Opens a .msg file through the DLL, reads it, and writes a changed copy (see its source).
add_executable(filvex_test_mapi32_check ${FILVEX_MAPI32_DIR}/mapi32_check.cpp
  ${FILVEX_MAPI32_DIR}/mapi_guids.cpp)
target_include_directories(filvex_test_mapi32_check PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(filvex_test_mapi32_check PRIVATE -static-libgcc -static-libstdc++ -static)
target_link_libraries(filvex_test_mapi32_check PRIVATE filvex_test_mapi32 ole32 uuid)
set_target_properties(filvex_test_mapi32_check PROPERTIES
  OUTPUT_NAME mapi32_check RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
