# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): the SDK's
# package gets the control field "Multi-Arch: same" (its files sit in the
# multiarch folders, so the packages of two architectures install side by
# side), which CPack's DEB generator cannot write itself. The package is
# unpacked, given the field and packed again, owned by root as before.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^zembralib-dev_")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot unpack ${package}")
  endif()
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(STRIP "${control}" control)
    string(APPEND control "\nMulti-Arch: same\n")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b ${tree} ${package}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot pack ${package} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
