# The Debian package of the install rules: `cpack -G DEB` in the build folder (docs/deploy.md).
# Its library dependencies come from dpkg-shlibdeps; Chart.js (the trend plot, served as /vendor/chart.js)
# from Debian's libjs-chart.js. The maintainer scripts (packaging/) make the users tolvaric and
# tolvaric-kiosk and the folders /etc/tolvaric and /var/lib/tolvaric, and never touch a project or its
# state: upgrading and removing keep the state folders, users files, definitions and audit trails.
set(TOLVARIC_PACKAGE_MAINTAINER "Tolvaric developers <tolvaric@example.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tolvaric)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLVARIC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator screen runtime for machine presets")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tolvaric is an operator-screen control for machine presets with the small\n"
       "HMI runtime that hosts it. The runtime serves an HMI project's screens to\n"
       "browsers over HTTP and WebSocket, links to the machines' controllers over\n"
       "Modbus TCP, and keeps an audit trail of every change.\n"
       ".\n"
       "The package holds the runtime, the component Tolvaric.so, the presets tool,\n"
       "a sample project, a systemd service per project and a kiosk service for the\n"
       "panel's own full-screen browser.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with the prefix /usr into a staging DESTDIR, so that the install rules see the system prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js, adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cage, xwayland, chromium")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The changelog a native package carries, of this version.
string(TIMESTAMP _tolvaric_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
     "tolvaric (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Tolvaric ${PROJECT_VERSION}.\n\n"
     " -- ${TOLVARIC_PACKAGE_MAINTAINER}  ${_tolvaric_date}\n")
execute_process(COMMAND gzip -9n INPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${TOLVARIC_INSTALL_DOCDIR})

# /etc/default/tolvaric is the integrator's: an upgrade keeps their changes (a conffile).
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/default/tolvaric\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm
    ${CMAKE_BINARY_DIR}/packaging/conffiles)

include(CPack)

# The package built, unpacked into a throw-away root and run there (ctest -L package). Packages of the
# sanitizer builds would need their runtime libraries, so only the plain builds test it.
if(NOT TOLVARIC_SANITIZE AND NOT TOLVARIC_FUZZ AND NOT TOLVARIC_TSAN AND TARGET sample_project)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME package COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/tests/package_test.py
                                --build ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 600 COST 40)
endif()
