# The Debian package, built by `cpack -G DEB` (scripts/package drives it): dosacor in /usr/bin,
# its gzipped manual page, and the copyright and changelog files Debian asks for. The libraries
# it depends on are read from the binary by dpkg-shlibdeps, so they follow whatever the build
# linked against.

set(DOSACOR_MAINTAINER "dosacor maintainers <maintainers@dosacor.example>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian keeps manual pages and changelogs gzipped; -n leaves the name and time out, so the same
# sources always give the same bytes.
function(dosacor_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND gzip -9 -n -c ${source} > ${target}
    DEPENDS ${source}
    VERBATIM)
endfunction()

dosacor_gzip(${PROJECT_SOURCE_DIR}/doc/dosacor.1 ${PROJECT_BINARY_DIR}/dosacor.1.gz)
dosacor_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(dosacor_compressed_docs ALL
  DEPENDS ${PROJECT_BINARY_DIR}/dosacor.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/dosacor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Unattended runs: a template service and timer per brand, and the two files an administrator
# writes under /etc/dosacor/ for each, as examples.
install(FILES packaging/systemd/dosacor@.service packaging/systemd/dosacor@.timer
  DESTINATION lib/systemd/system)
install(FILES packaging/examples/marca.args packaging/examples/marca.env
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dosacor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "import paint brands' tinting formulas into a MySQL or MariaDB database")
# Debian wants the lines of the long description within 80 columns; CPack keeps them as written.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "dosacor takes one paint brand's export per run (Coral, Iquine, Suvinil or"
  "Sherwin-Williams), has the database server read the files through"
  "LOAD DATA LOCAL INFILE and leaves the brand's formulas in one uniform table:"
  "one row per colour, product, base, package and colourant, with the amount in"
  "millilitres. A run replaces the brand's rows only once the new ones are"
  "complete.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DOSACOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
