# The Debian package: `cpack -G DEB` in the build directory, after the build.
# It holds the daemon (/usr/sbin), its manual page, its systemd unit, the
# commented sample configuration as the conffile
# /etc/zenk-monitor-agent/config.json, the documentation with the copyright
# file, the changelog and the Prometheus alert rules (examples/), and the
# maintainer scripts that create the system user.

set(ORV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ORV_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(ORV_DOC_DIR share/doc/zenk-monitor-agent)
file(MAKE_DIRECTORY ${ORV_PACKAGING_OUT})

# Compressed as Debian's policy wants them, and reproducibly (gzip -n: no name,
# no time stamp). Made at configure time from the sources, which configure
# again when one of them changes.
function(orv_gzip source output)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

configure_file(${ORV_PACKAGING_DIR}/debian/changelog.in ${ORV_PACKAGING_OUT}/changelog @ONLY)
orv_gzip(${ORV_PACKAGING_OUT}/changelog ${ORV_PACKAGING_OUT}/changelog.gz)
orv_gzip(${ORV_PACKAGING_DIR}/zenk-monitor-agent.8 ${ORV_PACKAGING_OUT}/zenk-monitor-agent.8.gz)

# The installed README stands on its own: its links to files of this
# repository point to their installed copies beside it, or name the repository
# file as plain text when it is not installed.
file(READ ${PROJECT_SOURCE_DIR}/README.md ORV_README)
string(REPLACE "](packaging/CONFIGURATION.md)" "](CONFIGURATION.md)" ORV_README "${ORV_README}")
string(REPLACE "](packaging/zenk-monitor-agent.conf.sample)" "](zenk-monitor-agent.conf.sample)"
       ORV_README "${ORV_README}")
string(REPLACE "](packaging/alerts/zenk-monitor-agent.rules.yml)" "](examples/zenk-monitor-agent.rules.yml)"
       ORV_README "${ORV_README}")
string(REPLACE "](packaging/alerts/zenk-monitor-agent.rules.test.yml)"
       "](examples/zenk-monitor-agent.rules.test.yml)" ORV_README "${ORV_README}")
string(REPLACE "[`CONTRIBUTING.md`](CONTRIBUTING.md)" "`CONTRIBUTING.md` (in the source repository)"
       ORV_README "${ORV_README}")
file(WRITE ${ORV_PACKAGING_OUT}/README.md "${ORV_README}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

install(FILES ${ORV_PACKAGING_DIR}/zenk-monitor-agent.service DESTINATION lib/systemd/system)
install(FILES ${ORV_PACKAGING_DIR}/zenk-monitor-agent.conf.sample
        DESTINATION /etc/zenk-monitor-agent RENAME config.json)
install(FILES ${ORV_PACKAGING_OUT}/zenk-monitor-agent.8.gz DESTINATION share/man/man8)
install(FILES ${ORV_PACKAGING_OUT}/README.md ${ORV_PACKAGING_DIR}/CONFIGURATION.md
              ${ORV_PACKAGING_DIR}/zenk-monitor-agent.conf.sample ${ORV_PACKAGING_DIR}/debian/copyright
              ${ORV_PACKAGING_OUT}/changelog.gz
        DESTINATION ${ORV_DOC_DIR})
install(FILES ${ORV_PACKAGING_DIR}/alerts/zenk-monitor-agent.rules.yml
              ${ORV_PACKAGING_DIR}/alerts/zenk-monitor-agent.rules.test.yml
        DESTINATION ${ORV_DOC_DIR}/examples)

# `make install` and cpack install what is built and do not build everything
# first: the package test runs cpack in a tree where only some targets may be
# up to date, and must not start a build of its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ORV_DEB_MAINTAINER "zenk-monitor-agent developers <maintainers@zenk-monitor-agent.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenk-monitor-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitoring agent of a real-time location system")
set(CPACK_PACKAGE_DESCRIPTION
    "Mirrors the site of a real-time location system into Redis, evaluates\n"
    "monitoring rules over it and delivers events to a monitor server through\n"
    "an on-disk queue.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries through dpkg-shlibdeps, plus what the maintainer scripts use
# (deb-systemd-helper and deb-systemd-invoke: init-system-helpers, the version
# debhelper asks for).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
# Redis may run on another host; systemctl reports the module states;
# addr2line (binutils) resolves stack traces; sqlite3 reads the queues.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "redis-server, systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binutils, sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ORV_PACKAGING_DIR}/debian/conffiles
    ${ORV_PACKAGING_DIR}/debian/postinst
    ${ORV_PACKAGING_DIR}/debian/prerm
    ${ORV_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
