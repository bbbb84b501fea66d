# What `make install` puts under the prefix (DESTDIR is honoured by
# `cmake --install`): the program, its manual page, the README and licence.
include(GNUInstallDirs)
install(TARGETS tersify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tersify)
install(FILES ${CMAKE_SOURCE_DIR}/doc/tersify.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tersify)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tersify COMPONENT tersify)
# Everything above is the one component "tersify"; the tests and `make deb`
# install that component alone, so their manifests never replace the one
# `make uninstall` reads.

# The library, in three components that scripts/make-deb turns into Debian's
# usual split: "libtersify" the run-time library (libtersify.so.0*),
# "libtersify-dev" what building against it needs (header, libtersify.so,
# libtersify.a, tersify.pc, tersify.3) and "python3-tersify" the Python
# module.
if(TARGET tersify_shared)
  install(TARGETS tersify_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT libtersify NAMELINK_COMPONENT libtersify-dev)
  # libtersify.a is merged from several archives by a custom command.
  install(FILES ${TERSIFY_STATIC_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtersify-dev)
  install(FILES ${CMAKE_SOURCE_DIR}/include/tersify.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT libtersify-dev)
  install(FILES ${CMAKE_SOURCE_DIR}/doc/tersify.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT libtersify-dev)

  # tersify.pc names the prefix given to `cmake --install` (`make install
  # PREFIX=...`), which is known only then: configure fills in everything
  # else and leaves @CMAKE_INSTALL_PREFIX@ for the install step.
  set(TERSIFY_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(TERSIFY_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(TERSIFY_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tersify.pc.in ${CMAKE_BINARY_DIR}/tersify.pc.in @ONLY)
  install(CODE "configure_file(\"${CMAKE_BINARY_DIR}/tersify.pc.in\" \"${CMAKE_BINARY_DIR}/pkgconfig/tersify.pc\" @ONLY)"
          COMPONENT libtersify-dev)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/tersify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT libtersify-dev)

  # The Python module is pure Python; Debian's python3 finds packages in
  # /usr/lib/python3/dist-packages, which is this directory under the prefix
  # /usr. Under /usr/local its own path is lib/python3.X/dist-packages:
  # configure with -DTERSIFY_PYTHON_DIR=lib/python3.11/dist-packages there,
  # or set PYTHONPATH. A relative directory is taken under the prefix.
  set(TERSIFY_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
      "Where the Python module tersify is installed (relative: under the prefix)")
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/tersify DESTINATION ${TERSIFY_PYTHON_DIR}
          COMPONENT python3-tersify FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()
