# Install rules and the Debian package.
#
# `cmake --install build --prefix P`: the program, its network module beside
# the prefix (found from the program's own location), the manual pages, the
# completion files where bash-completion, zsh and fish look for them, and the
# README, copyright and changelog under share/doc/kesu. Installing builds
# nothing itself (`make install` and `make deb` build the program and its
# pages first), so packaging never compiles the test suite.
#
# `make deb`: build/kesu_<package version>_amd64.deb holding what the install
# puts under /usr, its dependencies computed from the binaries by
# dpkg-shlibdeps. The package version is the program's plus the build
# (0.3.15+git20261231.234116.1925b0b), so that each build upgrades the last.

# Who answers for the package: its Maintainer field and the changelog's
# signatures.
set(KESU_MAINTAINER "Kesu maintainers <maintainers@users.noreply.c-seed-a8b0380a.example>"
    CACHE STRING "Maintainer of the Debian package (\"Name <address>\")")

# The package version and the Debian changelog, remade at every build from
# the commit being built and CHANGELOG.md (cmake/package_files.cmake).
set(KESU_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
add_custom_target(kesu_package_files ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${KESU_PACKAGE_DIR}
          -DVERSION=${KESU_VERSION} -DMAINTAINER=${KESU_MAINTAINER}
          -P ${CMAKE_SOURCE_DIR}/cmake/package_files.cmake
  BYPRODUCTS ${KESU_PACKAGE_DIR}/version.txt ${KESU_PACKAGE_DIR}/changelog.gz
  COMMENT "Package version and changelog"
  VERBATIM)
add_dependencies(kesu_docs kesu_package_files)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(GNUInstallDirs)
install(TARGETS kesu RUNTIME DESTINATION bin)
install(TARGETS kesu_net_module LIBRARY DESTINATION lib/kesu)
install(DIRECTORY ${KESU_DOC_DIR}/man/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${KESU_DOC_DIR}/bash-completion/completions/kesu DESTINATION share/bash-completion/completions)
install(FILES ${KESU_DOC_DIR}/fish/vendor_completions.d/kesu.fish DESTINATION share/fish/vendor_completions.d)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright ${KESU_PACKAGE_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where zsh looks depends on the prefix given at install time: Debian's zsh
# reads share/zsh/vendor-completions for packages (/usr) and
# share/zsh/site-functions under any other prefix (/usr/local). The lintian
# overrides matter to a package only.
install(CODE "set(kesu_zsh_file \"${KESU_DOC_DIR}/zsh/vendor-completions/_kesu\")
set(kesu_lintian_file \"${CMAKE_SOURCE_DIR}/packaging/lintian-overrides\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(INSTALL "${kesu_zsh_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/zsh/vendor-completions")
    file(INSTALL "${kesu_lintian_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides"
         RENAME kesu)
  else()
    file(INSTALL "${kesu_zsh_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/zsh/site-functions")
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kesu)
set(CPACK_PACKAGE_VERSION ${KESU_VERSION})  # replaced by the build's at packaging time, below
set(CPACK_PACKAGE_CONTACT "${KESU_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "command-line tool of the Kesu Orchestration Hub
kesu logs in to a Kesu Orchestration Hub, builds and pushes WebAssembly
container images, and manages the hub's devices, containers, accounts,
tenants, users and groups.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen, so invisible to the computed dependencies.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqrencode4 (>= 3.2.0), libjq1 (>= 1.6)")
# The keyring library, also opened with dlopen, is needed only with `tokenstorage: keyring`.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, libsecret-1-0")
set(CPACK_THREADS 2)
# Read by cpack when it packs: the version of the last build.
set(CPACK_PROJECT_CONFIG_FILE ${KESU_PACKAGE_DIR}/cpack_config.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "file(STRINGS \"${KESU_PACKAGE_DIR}/version.txt\" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)\n"
     "set(CPACK_DEBIAN_PACKAGE_VERSION \"\${CPACK_PACKAGE_VERSION}\")\n")
include(CPack)
