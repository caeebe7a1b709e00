# The Windows build: the module as the 32-bit filvex.dll that the mail client loads by
# ordinal, with its resources, and the programs that test it under Wine. Configured by
# scripts/build-windows with cmake/i686-w64-mingw32.cmake; FILVEX_MINIZIP_SOURCE names the
# unpacked minizip source package.
enable_language(C)
enable_language(RC)

# No DLL of the compiler's runtime may travel with the module or a test program: each loads
# with nothing but system libraries (and the module, and the test programs' MAPI32.DLL).
add_link_options(-static)
# zlib goes into the module, else it would import zlib1.dll.
set(FILVEX_ZLIB_STATIC ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)

# MAPI32 exports stdcall-decorated names; mingw-w64's import library names them undecorated.
set(FILVEX_MAPI32_IMPORTS ${CMAKE_BINARY_DIR}/libmapi32_decorated.a)
add_custom_command(OUTPUT ${FILVEX_MAPI32_IMPORTS}
  COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/platform/windows/mapi32.def
    -l ${FILVEX_MAPI32_IMPORTS}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/mapi32.def
  COMMENT "Making the decorated MAPI32 import library")
add_custom_target(filvex_mapi32_imports DEPENDS ${FILVEX_MAPI32_IMPORTS})
add_library(filvex_mapi32 INTERFACE)
add_dependencies(filvex_mapi32 filvex_mapi32_imports)
target_link_libraries(filvex_mapi32 INTERFACE ${FILVEX_MAPI32_IMPORTS})

# The system libraries the core calls into.
set(FILVEX_SYSTEM_LIBRARIES ole32 oleaut32 uuid shell32 comdlg32 comctl32 user32 gdi32 advapi32
  kernel32)

filvex_sources(CORE_SOURCES core)

# The test programs want the standard library's threads, which only the posix thread model
# of mingw-w64 has: they build in a tree of their own and load the module built here.
if(FILVEX_MINGW_THREADS STREQUAL "posix")
  include(${CMAKE_SOURCE_DIR}/tests/windows/windows_tests.cmake)
  return()
endif()

# minizip from Debian's source package, with its headers where the core includes them.
if(NOT FILVEX_MINIZIP_SOURCE OR NOT EXISTS ${FILVEX_MINIZIP_SOURCE}/zip.c)
  message(FATAL_ERROR "FILVEX_MINIZIP_SOURCE must name the unpacked minizip source package")
endif()
set(minizip_include ${CMAKE_BINARY_DIR}/minizip-include)
file(MAKE_DIRECTORY ${minizip_include}/minizip)
foreach(header zip.h unzip.h ioapi.h crypt.h)
  configure_file(${FILVEX_MINIZIP_SOURCE}/${header} ${minizip_include}/minizip/${header} COPYONLY)
endforeach()
add_library(filvex_minizip STATIC ${FILVEX_MINIZIP_SOURCE}/ioapi.c ${FILVEX_MINIZIP_SOURCE}/zip.c
  ${FILVEX_MINIZIP_SOURCE}/unzip.c)
# minizip is others' code: its warnings are not ours to fix.
target_compile_options(filvex_minizip PRIVATE -w)
target_include_directories(filvex_minizip SYSTEM PUBLIC ${minizip_include})

# The resource script, written on the build machine from resources/.
find_program(FILVEX_HOST_CXX NAMES g++ c++ REQUIRED)
file(GLOB RESOURCE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.cpp
  ${CMAKE_SOURCE_DIR}/resources/*.h)
list(FILTER RESOURCE_SOURCES INCLUDE REGEX "\\.cpp$")
set(resource_out ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${resource_out})
set(resource_script ${CMAKE_BINARY_DIR}/filvex-resource-script)
add_custom_command(OUTPUT ${resource_script}
  COMMAND ${FILVEX_HOST_CXX} -std=c++20 -I${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/platform/windows/resource_script.cpp ${RESOURCE_SOURCES} -o ${resource_script}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/resource_script.cpp ${RESOURCE_SOURCES}
  COMMENT "Building the resource script writer for the build machine")
add_custom_command(OUTPUT ${resource_out}/filvex.rc ${resource_out}/resource_list.txt
    ${resource_out}/bitmap_102.bmp
  COMMAND ${resource_script} ${resource_out}
  DEPENDS ${resource_script}
  COMMENT "Writing the module's resource script")
set_source_files_properties(${resource_out}/filvex.rc PROPERTIES
  OBJECT_DEPENDS "${resource_out}/bitmap_102.bmp")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001 -I ${resource_out}")

# The module.
add_library(filvex SHARED ${CORE_SOURCES} platform/windows/interface_ids.cpp
  ${resource_out}/filvex.rc host/filvex.def)
set_target_properties(filvex PROPERTIES PREFIX "" OUTPUT_NAME filvex)
target_include_directories(filvex PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(filvex PRIVATE filvex_minizip ${FILVEX_ZLIB_STATIC} filvex_mapi32
  ${FILVEX_SYSTEM_LIBRARIES})
# Stripped: the module ships without its symbols.
target_link_options(filvex PRIVATE -s -Wl,--disable-stdcall-fixup -Wl,--no-undefined)
# The built module is checked at once: its exports, its imports and its resources.
add_custom_command(TARGET filvex POST_BUILD
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-dll $<TARGET_FILE:filvex>
    ${resource_out}/resource_list.txt
  COMMENT "Checking filvex.dll's exports, imports and resources")

# The setup program, made with NSIS from the checked module: it carries the product version
# that the module's version resource and the About box carry.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/product_version.h version_line
  REGEX "kProductVersion\\[\\] = ")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" FILVEX_PRODUCT_VERSION "${version_line}")
if(NOT FILVEX_PRODUCT_VERSION)
  message(FATAL_ERROR "no product version in resources/product_version.h")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/product_version.h)
find_program(FILVEX_MAKENSIS makensis REQUIRED)
set(FILVEX_SETUP ${CMAKE_BINARY_DIR}/filvex-setup.exe)
add_custom_command(OUTPUT ${FILVEX_SETUP}
  COMMAND ${FILVEX_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DPRODUCT_VERSION=${FILVEX_PRODUCT_VERSION}
    -DMODULE=$<TARGET_FILE:filvex> -DOUT_FILE=${FILVEX_SETUP}
    ${CMAKE_SOURCE_DIR}/platform/windows/filvex_setup.nsi
  DEPENDS filvex ${CMAKE_SOURCE_DIR}/platform/windows/filvex_setup.nsi
    ${CMAKE_SOURCE_DIR}/resources/product_version.h
  COMMENT "Making filvex-setup.exe")
add_custom_target(filvex_setup ALL DEPENDS ${FILVEX_SETUP})

# The test-only MAPI32.DLL, when its sources are in this tree.
include(${CMAKE_SOURCE_DIR}/tests/windows/mapi32/mapi32.cmake OPTIONAL)
