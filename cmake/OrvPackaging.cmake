# The Debian package: `cpack -G DEB` in the build directory, after the build.
# It holds the daemon (/usr/sbin), its systemd unit, the commented sample
# configuration as the conffile /etc/zenk-monitor-agent/config.json, the
# documentation, and the maintainer scripts that create the system user.

set(ORV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${ORV_PACKAGING_DIR}/zenk-monitor-agent.service DESTINATION lib/systemd/system)
install(FILES ${ORV_PACKAGING_DIR}/zenk-monitor-agent.conf.sample
        DESTINATION /etc/zenk-monitor-agent RENAME config.json)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${ORV_PACKAGING_DIR}/CONFIGURATION.md
              ${ORV_PACKAGING_DIR}/zenk-monitor-agent.conf.sample
        DESTINATION share/doc/zenk-monitor-agent)

# `make install` and cpack install what is built and do not build everything
# first: the package test runs cpack in a tree where only some targets may be
# up to date, and must not start a build of its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ORV_PACKAGE_MAINTAINER "zenk-monitor-agent maintainers <root@localhost>"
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries through dpkg-shlibdeps, plus what the maintainer scripts use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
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
