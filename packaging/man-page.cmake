# Writes a manual page from its template, with the commands of kestroctl as
# its --help lists them when the template asks for them:
#   cmake -DTEMPLATE=kestroctl.1.in -DOUTPUT=kestroctl.1 -DVERSION=1.2.3
#         -DHOME_PAGE=https://... [-DKESTROCTL=path/to/kestroctl] -P man-page.cmake
# Each command of the --help text ("  NAME USAGE" and its help indented
# below) becomes one tagged paragraph: the name in bold, the arguments in
# italics where they are written in capitals.

# Text made safe for roff: a backslash written out, a hyphen as the minus
# sign of an option, and no line that starts with a dot or an apostrophe.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(roff_usage usage out)
  roff_escape("${usage}" usage)
  # Placeholders (DIR, ADDRESS, FILE...) in italics, the rest as typed.
  string(REGEX REPLACE "([A-Z][A-Z_]*)" "\\\\fI\\1\\\\fB" usage "${usage}")
  set(${out} "${usage}" PARENT_SCOPE)
endfunction()

file(READ "${TEMPLATE}" page)
if(page MATCHES "@KESTROCTL_COMMANDS@")
  execute_process(COMMAND "${KESTROCTL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT help MATCHES "\nCommands:\n")
    message(FATAL_ERROR "${KESTROCTL} --help did not list its commands (${status})")
  endif()
  string(REGEX REPLACE ".*\nCommands:\n" "" help "${help}")
  set(commands)
  # Line by line (not as a CMake list: the help has semicolons and brackets).
  while(NOT help STREQUAL "")
    string(FIND "${help}" "\n" end)
    if(end EQUAL -1)
      set(line "${help}")
      set(help "")
    else()
      string(SUBSTRING "${help}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${help}" ${end} -1 help)
    endif()
    if(line MATCHES "^      (.+)$")
      roff_escape("${CMAKE_MATCH_1}" text)
      string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
      string(APPEND commands "${text}\n")
    elseif(line MATCHES "^  ([a-z][a-z-]*( [a-z][a-z-]*)?)( (.*))?$")
      # The name is one or two words in lower case; what follows are arguments.
      roff_escape("${CMAKE_MATCH_1}" name)
      roff_usage("${CMAKE_MATCH_4}" usage)
      string(APPEND commands ".TP\n\\fB${name} ${usage}\\fR\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "unexpected line in kestroctl --help: ${line}")
    endif()
  endwhile()
  string(REPLACE "@KESTROCTL_COMMANDS@\n" "${commands}" page "${page}")
endif()
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@KESTRO_HOME_PAGE@" "${HOME_PAGE}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
