# Removes what the last `cmake --install` of a build directory installed, as
# listed in its install_manifest.txt, under $DESTDIR when that is set (the
# manifest holds the paths without it). Run with -DMANIFEST=<file>.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run make install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(listed IN LISTS installed)
  set(path "$ENV{DESTDIR}${listed}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  # The package's own documentation directory goes when it is empty.
  get_filename_component(parent "${path}" DIRECTORY)
  get_filename_component(parent_name "${parent}" NAME)
  if(parent_name STREQUAL "tersify" AND IS_DIRECTORY "${parent}")
    file(GLOB left "${parent}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${parent}")
    endif()
  endif()
endforeach()
