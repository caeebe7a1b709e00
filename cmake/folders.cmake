# The tree's folders as scripts/check-layers lists them: it keeps the one list of the core's
# folders, the embedded platform's rooms (and which of them are portable) and the folders of
# the test programs, and the build reads it here at configure time. A change to the list
# configures the build again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/check-layers)

# filvex_folders(<variable> core|rooms|portable|tests): the folders, relative to the top of the
# tree, lowest first. check-layers is a python3 script, run on the build machine even when the
# build is for Windows.
function(filvex_folders variable list)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers --list ${list}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE folders OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" folders "${folders}")
  set(${variable} ${folders} PARENT_SCOPE)
endfunction()

# filvex_sources(<variable> core|rooms|portable): the .cpp files of those folders, absolute.
function(filvex_sources variable list)
  filvex_folders(folders ${list})
  list(TRANSFORM folders PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM folders APPEND /*.cpp)
  file(GLOB sources CONFIGURE_DEPENDS ${folders})
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
