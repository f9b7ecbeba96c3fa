# The 32-bit Windows side: the real seam, the launcher executable with its
# resources, two small fixture programs for running it under Wine, and checks
# of the built executable that need no Wine.
if(WIN32)
  enable_language(RC)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  # The seam over the real Windows calls.
  add_library(launcher_platform_windows STATIC
    platform/system_library.cpp platform/process_start.cpp
    platform/windows/real_windows_interface.cpp
    platform/windows/trace_file.cpp platform/windows/console_output.cpp
    platform/windows/file_attributes.cpp platform/windows/environment.cpp)
  target_include_directories(launcher_platform_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

  # Work spread over threads, for the tools (never the launcher, which copies
  # the seam's sources above).
  add_library(launcher_threads STATIC platform/threads_common.cpp platform/windows/threads.cpp)
  target_include_directories(launcher_threads PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

  # SHA-256 for kvmedia.exe: the system's CNG, bcrypt.dll loaded at run time.
  add_library(launcher_sha256 STATIC platform/sha256_common.cpp platform/windows/sha256_cng.cpp)
  target_link_libraries(launcher_sha256 PUBLIC launcher_platform_windows)

  # Icons are drawn at build time into the build tree.
  set(launcher_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(launcher_icons ${launcher_icon_dir}/launcher_107.ico ${launcher_icon_dir}/launcher_108.ico)
  add_custom_command(
    OUTPUT ${launcher_icons}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icons.py
            ${launcher_icon_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icons.py
    COMMENT "Drawing the launcher icons"
    VERBATIM)
  set_source_files_properties(resources/launcher.rc PROPERTIES
    OBJECT_DEPENDS "${launcher_icons};${CMAKE_CURRENT_SOURCE_DIR}/resources/launcher.manifest;${CMAKE_CURRENT_SOURCE_DIR}/resources/launcher_version.h")

  # The launcher is built from its own copy of the core and the seam,
  # optimised across files as one unit (one partition: this MinGW's compiler
  # fails internally on the default partitioning). The libraries above stay as
  # they are for kvinspect, kvmedia and the test programs.
  get_target_property(kvlaunch_core_sources launcher_core SOURCES)
  get_target_property(kvlaunch_platform_sources launcher_platform_windows SOURCES)
  add_executable(kvlaunch WIN32 app/win_main.cpp app/win_library_errors.cpp
    ${kvlaunch_core_sources} ${kvlaunch_platform_sources} resources/launcher.rc)
  target_include_directories(kvlaunch PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(kvlaunch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-municode -flto>)
  # Terminal Server aware: a remote-desktop session gives it no per-user
  # copies of the Windows folder and its INI files. The link map is kept for
  # the size check below.
  target_link_options(kvlaunch PRIVATE -municode -static -Wl,--tsaware
    -flto -flto-partition=one -Os -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/kvlaunch.map)
  target_include_directories(kvlaunch PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_SOURCE_DIR}/resources>
    $<$<COMPILE_LANGUAGE:RC>:${launcher_icon_dir}>)

  # The launcher's size budget, checked as part of every build of it: 160 KiB,
  # and none of the C++ library's string-based error family (the object files
  # that pull in each other and the library's whole std::string, ~80 KB).
  set(kvlaunch_size_budget 163840)
  set(kvlaunch_forbidden_members
      functexcept.o,cow-stdexcept.o,stdexcept.o,cow-string-inst.o,string-inst.o)
  add_custom_command(TARGET kvlaunch POST_BUILD
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_pe.py size
            --max ${kvlaunch_size_budget} --map ${CMAKE_CURRENT_BINARY_DIR}/kvlaunch.map
            --forbid ${kvlaunch_forbidden_members} $<TARGET_FILE:kvlaunch>
    COMMENT "Checking kvlaunch.exe's size"
    VERBATIM)

  # The recording installer and the exit-code reader: the end-to-end runs use
  # them, and the release kit ships them (proof/) for proving a medium on
  # Windows. Static, importing system DLLs only.
  add_executable(recording_installer WIN32 e2e/fixtures/recording_installer.cpp)
  add_executable(exit_code_runner e2e/fixtures/exit_code_runner.cpp)
  foreach(fixture IN ITEMS recording_installer exit_code_runner)
    target_compile_options(${fixture} PRIVATE -municode)
    target_link_options(${fixture} PRIVATE -municode -static)
  endforeach()

  # Checks of the built executable, read straight from the PE file.
  set(pe_check Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_pe.py)
  set(launcher_dlls KERNEL32.dll,msvcrt.dll)
  set(launcher_resources --icon-group 107:8 --icon-group 108:8 --version 1.1.1.68 --manifest)
  add_test(NAME kvlaunch_is_32bit_gui
           COMMAND ${pe_check} format --machine i386 --subsystem gui --tsaware
                   $<TARGET_FILE:kvlaunch>)
  add_test(NAME kvlaunch_imports_only_system_dlls
           COMMAND ${pe_check} imports --allow ${launcher_dlls} $<TARGET_FILE:kvlaunch>)
  add_test(NAME kvlaunch_resources
           COMMAND ${pe_check} resources ${launcher_resources} $<TARGET_FILE:kvlaunch>)
  add_test(NAME fixtures_are_32bit
           COMMAND ${pe_check} format --machine i386 --subsystem console
                   $<TARGET_FILE:exit_code_runner>)
  add_test(NAME fixtures_import_only_system_dlls
           COMMAND ${pe_check} imports --allow KERNEL32.dll,msvcrt.dll
                   $<TARGET_FILE:recording_installer> $<TARGET_FILE:exit_code_runner>)
  # kvinspect.exe and kvselftest.exe (e2e/): console programs held to the same rules.
  foreach(program IN ITEMS kvinspect kvselftest)
    add_test(NAME ${program}_is_32bit_console
             COMMAND ${pe_check} format --machine i386 --subsystem console --tsaware
                     $<TARGET_FILE:${program}>)
    add_test(NAME ${program}_imports_only_system_dlls
             COMMAND ${pe_check} imports --allow ${launcher_dlls} $<TARGET_FILE:${program}>)
    add_test(NAME ${program}_resources
             COMMAND ${pe_check} resources --version 1.1.1.68 --manifest $<TARGET_FILE:${program}>)
  endforeach()

  # Each imported function of the shipped programs is in the import list and
  # came with Windows 7 or earlier.
  set(import_list ${CMAKE_CURRENT_SOURCE_DIR}/tools/windows_imports.txt)
  add_test(NAME shipped_programs_import_only_listed_functions
           COMMAND ${pe_check} functions --list ${import_list} --floor "Windows 7"
                   $<TARGET_FILE:kvlaunch> $<TARGET_FILE:kvinspect> $<TARGET_FILE:kvmedia>
                   $<TARGET_FILE:kvselftest>)

  # The checker itself must reject what it is there to reject: each such test
  # passes only when the checker exits with its failing status (1) and prints
  # the failure it is there to find.
  function(add_pe_refusal name output)
    add_test(NAME ${name}
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_refusal.py
                     --status 1 --output "${output}" --
                     $<TARGET_FILE:Python3::Interpreter> ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_pe.py
                     ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS refusal)
  endfunction()

  # Two copies of the import list: one without a function the launcher
  # imports, one that dates that function after the floor.
  file(STRINGS ${import_list} import_lines)
  set(unlisted_lines "")
  set(later_lines "")
  foreach(line IN LISTS import_lines)
    if(line MATCHES "^KERNEL32\\.dll +GetProcessId +")
      list(APPEND later_lines "KERNEL32.dll GetProcessId Windows 8")
    else()
      list(APPEND unlisted_lines "${line}")
      list(APPEND later_lines "${line}")
    endif()
  endforeach()
  list(JOIN unlisted_lines "\n" unlisted_text)
  list(JOIN later_lines "\n" later_text)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pe_check/imports_without_one.txt "${unlisted_text}\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pe_check/imports_one_too_new.txt "${later_text}\n")
  add_pe_refusal(pe_check_rejects_unlisted_function
    "FAIL: [^\n]*import KERNEL32.dll!GetProcessId is not in the import list"
    functions --list ${CMAKE_CURRENT_BINARY_DIR}/pe_check/imports_without_one.txt
              --floor "Windows 7" $<TARGET_FILE:kvlaunch>)
  add_pe_refusal(pe_check_rejects_function_newer_than_the_floor
    "FAIL: [^\n]*import KERNEL32.dll!GetProcessId needs Windows 8, later than Windows 7"
    functions --list ${CMAKE_CURRENT_BINARY_DIR}/pe_check/imports_one_too_new.txt
              --floor "Windows 7" $<TARGET_FILE:kvlaunch>)
  add_pe_refusal(pe_check_rejects_missing_tsaware "FAIL: [^\n]*Terminal Server aware"
    format --machine i386 --subsystem console --tsaware $<TARGET_FILE:exit_code_runner>)

  # The size check rejects a file over the budget, and a map in which the
  # error family is linked in (as the library's own helpers bring it).
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pe_check/chain_linked.map
    "Archive member included to satisfy reference by file (symbol)\n\n"
    "/usr/lib/gcc/libstdc++.a(functexcept.o)\n"
    "                              app/run_record.cpp.obj (std::__throw_logic_error(char const*))\n"
    "/usr/lib/gcc/libstdc++.a(cow-stdexcept.o)\n"
    "                              /usr/lib/gcc/libstdc++.a(functexcept.o) (std::logic_error::logic_error(char const*))\n"
    "\nMemory Configuration\n")
  add_pe_refusal(pe_check_rejects_launcher_over_budget "FAIL: [^\n]*kvlaunch.exe: [0-9]+ bytes, at most 4096"
    size --max 4096 $<TARGET_FILE:kvlaunch>)
  add_pe_refusal(pe_check_rejects_error_family_in_map
    "FAIL: [^\n]*functexcept.o\\), pulled in by app/run_record.cpp.obj \\(std::__throw_logic_error"
    size --max ${kvlaunch_size_budget} --map ${CMAKE_CURRENT_BINARY_DIR}/pe_check/chain_linked.map
         --forbid ${kvlaunch_forbidden_members} $<TARGET_FILE:kvlaunch>)

  add_pe_refusal(pe_check_rejects_unlisted_dll "FAIL: [^\n]*import msvcrt.dll is not allowed"
    imports --allow KERNEL32.dll $<TARGET_FILE:kvlaunch>)
  add_pe_refusal(pe_check_rejects_missing_resources
    "FAIL: icon group 107 present.*FAIL: version block 1 present.*FAIL: manifest 1 present"
    resources ${launcher_resources} $<TARGET_FILE:exit_code_runner>)
  add_pe_refusal(pe_check_rejects_wrong_subsystem "FAIL: [^\n]*console subsystem \\(found 2\\)"
    format --machine i386 --subsystem console $<TARGET_FILE:kvlaunch>)
endif()
