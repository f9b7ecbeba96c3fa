# `cmake --install`: the programs a packager ships, into the usual GNU
# directories (bin/ for the launcher, kvinspect and kvmedia). Test programs and
# fixtures stay in the build tree.
include(GNUInstallDirs)

foreach(program IN ITEMS kvlaunch kvinspect kvmedia)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
