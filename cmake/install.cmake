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
