# add_manual_page(PROGRAM NAME "one-line description" [SUBCOMMANDS a b ...]):
# the target PROGRAM_man writes PROGRAM.1 (help2man, from the program's own
# help, a section per subcommand) and PROGRAM.txt (the same help as plain
# text) beside the program, and PROGRAM_MAN_PAGE names the page for
# `cmake --install` (cmake/install.cmake).
find_program(HELP2MAN help2man)

function(add_manual_page program description)
  cmake_parse_arguments(PARSE_ARGV 2 page "" "" "SUBCOMMANDS")
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man is missing: run scripts/install-deps.sh")
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
  string(TOUPPER ${program} upper)
  set(${upper}_MAN_PAGE ${page} PARENT_SCOPE)
  add_custom_command(
    OUTPUT ${page} ${text}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
            "-DNAME=${description}" -DVERSION=${LAUNCHER_VERSION_TEXT} -DOUTPUT=${page}
            -DTEXT_OUTPUT=${text} "-DSUBCOMMANDS=${page_SUBCOMMANDS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
    COMMENT "Writing the ${program} manual page"
    VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${page} ${text})
endfunction()
