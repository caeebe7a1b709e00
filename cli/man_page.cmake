# Writes the filvex(1) manual page: the text of cli/filvex.1.in with the program's own help
# filled in, so that the page says what `--help` says.
# Run at build time: cmake -DFILVEX=<program> -DVERSION=<v> -DOUT=<file> -P
function(help_of out)
  execute_process(COMMAND ${FILVEX} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "filvex ${ARGN} --help failed: ${status}")
  endif()
  # A command's help ends by pointing at the save's; the page has that one in full.
  if(ARGN)
    string(REGEX REPLACE "\nRun `filvex save --help`[^\n]*\n*$" "" text "${text}")
  endif()
  # Backslashes, hyphens and leading dots or quotes mean something to roff; they are shown as
  # written (a hyphen as the minus of an option, so that a copied option works).
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(HELP_MAIN)
help_of(HELP_SAVE save)
help_of(HELP_OPTIONS options)
help_of(HELP_REATTACH reattach)
help_of(HELP_UPDATE_LINKS update-links)
help_of(HELP_LINKS links)
help_of(HELP_SEND send)
help_of(HELP_RULE rule)
help_of(HELP_RULE_CONFIGURE rule configure)
help_of(HELP_RULE_RUN rule run)
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
file(READ ${CMAKE_CURRENT_LIST_DIR}/filvex.1.in page)
string(CONFIGURE "${page}" page @ONLY)
file(WRITE ${OUT} "${page}")
