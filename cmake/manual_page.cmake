# Writes a program's manual page with help2man, from its --help and --version,
# with a section for each subcommand made from `PROGRAM help SUBCOMMAND`, and
# the same help as plain text (CR LF line ends, for the Windows kit, whose
# readers have no man), so that both depend on nothing but the program:
# help2man dates the page from SOURCE_DATE_EPOCH or the clock, and that date is
# replaced with the program's version (the release kit ships the page and must
# come out the same whenever and wherever it is built).
#
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DVERSION=... -DOUTPUT=...
#         -DTEXT_OUTPUT=... [-DSUBCOMMANDS=a;b] -P manual_page.cmake
foreach(variable IN ITEMS HELP2MAN PROGRAM NAME VERSION OUTPUT TEXT_OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manual_page.cmake: ${variable} is not set")
  endif()
endforeach()

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "manual_page.cmake: ${PROGRAM} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff takes a backslash as an escape and a line starting with a dot or an
# apostrophe as a request: both are written so that they show as they are.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(program_name ${PROGRAM} NAME_WE)
help_of(text --help)
set(include "")
foreach(subcommand IN LISTS SUBCOMMANDS)
  help_of(help help ${subcommand})
  string(TOUPPER "${program_name} ${subcommand}" title)
  as_roff(roff "${help}")
  string(APPEND include "[${title}]\n.nf\n${roff}\n.fi\n\n")
  string(APPEND text "\n${program_name} ${subcommand}\n")
  string(REGEX REPLACE "." "-" underline "${program_name} ${subcommand}")
  string(APPEND text "${underline}\n\n${help}")
endforeach()
# help2man refuses an include file without a section.
set(include_option "")
if(include)
  file(WRITE ${OUTPUT}.include "${include}")
  set(include_option --include ${OUTPUT}.include)
endif()

set(ENV{SOURCE_DATE_EPOCH} 0)
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --source Korvalen --name ${NAME}
          ${include_option} --output ${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
file(READ ${OUTPUT}.tmp page)
string(REGEX REPLACE "(\n\\.TH [^ ]+ \"1\") \"[^\"]*\"" "\\1 \"${VERSION}\"" dated "${page}")
if(dated STREQUAL page)
  message(FATAL_ERROR "manual_page.cmake: no .TH line with a date in the page of ${PROGRAM}")
endif()
file(WRITE ${OUTPUT} "${dated}")
file(REMOVE ${OUTPUT}.tmp ${OUTPUT}.include)

string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT_OUTPUT} "${text}")
