# The manual page must render without a single groff warning, carry the project's version,
# and show every message the tool can print, word for word.
execute_process(COMMAND groff -man -ww -Tascii -z "${MANPAGE}"
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww: status ${status}\n${warnings}")
endif()

# One very long line and no hyphenation, so that each message stands whole.
execute_process(COMMAND groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "${MANPAGE}"
  OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "[ \t\n]+" " " page "${page}")
if(NOT page MATCHES "kovrelinjector ${VERSION}")
  message(FATAL_ERROR "the page does not give version ${VERSION}")
endif()

# The string literals of the driver and of the messages are the lines and their pieces.
# A ';' would split a CMake list, so it travels as a placeholder.
set(source "")
foreach(file IN LISTS SOURCES)
  file(READ "${file}" text)
  string(APPEND source "${text}")
endforeach()
string(REGEX REPLACE "#include [^\n]*" "" source "${source}")
string(REPLACE ";" "<semicolon>" source "${source}")
string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${source}")
foreach(literal IN LISTS literals)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" text "${literal}")
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "\\\"" "\"" text "${text}")
  if(text MATCHES "^<[a-z]+>$")
    continue()  # a placeholder, in italics on the page
  endif()
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the page lacks the message text \"${text}\"")
  endif()
endforeach()
