# A manual page for each installed program, made at build time from its own
# --help and --version by help2man (Debian's help2man; without it the pages
# are left out, with a notice), compressed as Debian keeps manual pages, and
# installed under share/man/man1 with the programs, so also in the .deb.
find_program(SKIRMISH_HELP2MAN help2man)
find_program(SKIRMISH_GZIP gzip)
if(NOT SKIRMISH_HELP2MAN OR NOT SKIRMISH_GZIP)
  message(STATUS "skirmish: no help2man: the manual pages are left out (Debian: help2man)")
  return()
endif()

set(skirmish_man_pages "")
# Each program with the one line that says what it is.
foreach(entry
    "skirmish-server|the match server of a multiplayer 3D shooter, over UDP"
    "skirmish-cli|send one request to a skirmish server and print the answer"
    "skirmish-bots|play a skirmish match with a swarm of simulated players"
    "skirmish-replay|replay a recorded skirmish match and check its replies")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 program)
  list(GET parts 1 summary)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${SKIRMISH_HELP2MAN} --no-info --no-discard-stderr --name "${summary}"
      --output ${PROJECT_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
    COMMAND ${SKIRMISH_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${program}.1
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND skirmish_man_pages ${page})
endforeach()
add_custom_target(skirmish_man_pages ALL DEPENDS ${skirmish_man_pages})
install(FILES ${skirmish_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
