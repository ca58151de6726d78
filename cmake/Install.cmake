# Installing on a panel PC: `cmake --install` lays out the runtime in the FHS places below
# CMAKE_INSTALL_PREFIX, and `cpack -G DEB` makes the Debian package of it (packaging/).
#
#   bin/tolvaric-runtime, bin/tolvaric-presets
#   lib/<multiarch>/tolvaric/Tolvaric.so   the component, found by the binaries through $ORIGIN
#   share/tolvaric/web/                    the screen's HTML, CSS and JavaScript
#   share/tolvaric/examples/line/          the sample project
#   share/doc/tolvaric/                    the documentation
#   libexec/tolvaric/kiosk                 the kiosk browser's launcher
#   lib/systemd/system/tolvaric@.service, tolvaric-kiosk@.service, lib/sysusers.d/tolvaric.conf, lib/tmpfiles.d/tolvaric.conf
#   /etc/default/tolvaric                  the service's settings (<prefix>/etc for a prefix other than /usr)
#
# Every path the binaries use is relative to their own folder, so a relocated install (DESTDIR, another
# prefix) works as it is.
include(GNUInstallDirs)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TOLVARIC_INSTALL_PKGLIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/tolvaric" CACHE STRING "Folder of Tolvaric.so")
else()
  set(TOLVARIC_INSTALL_PKGLIBDIR "${CMAKE_INSTALL_LIBDIR}/tolvaric" CACHE STRING "Folder of Tolvaric.so")
endif()
set(TOLVARIC_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/tolvaric")
set(TOLVARIC_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvaric")

file(RELATIVE_PATH _tolvaric_lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${TOLVARIC_INSTALL_PKGLIBDIR}")
file(RELATIVE_PATH _tolvaric_web_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${TOLVARIC_INSTALL_DATADIR}/web")

target_compile_definitions(tolvaric-runtime PRIVATE TOLVARIC_ASSETS_FROM_BINARY="${_tolvaric_web_from_bin}")
set_target_properties(tolvaric-runtime tolvaric-presets PROPERTIES INSTALL_RPATH "$ORIGIN/${_tolvaric_lib_from_bin}")

install(TARGETS tolvaric-runtime tolvaric-presets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Tolvaric LIBRARY DESTINATION ${TOLVARIC_INSTALL_PKGLIBDIR} NAMELINK_SKIP)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/runtime/web/assets/ DESTINATION ${TOLVARIC_INSTALL_DATADIR}/web)
if(TARGET sample_project)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/examples/line DESTINATION ${TOLVARIC_INSTALL_DATADIR}/examples)
endif()
file(GLOB _tolvaric_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.sql)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_tolvaric_docs} DESTINATION ${TOLVARIC_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${TOLVARIC_INSTALL_DOCDIR})

# The service and its user. The units name the installed binaries, so they are written when installing.
set(_tolvaric_units [[
  foreach(unit tolvaric@.service tolvaric-kiosk@.service)
    set(TOLVARIC_BINDIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@")
    set(TOLVARIC_LIBEXECDIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBEXECDIR@/tolvaric")
    set(TOLVARIC_DOCDIR "${CMAKE_INSTALL_PREFIX}/@TOLVARIC_INSTALL_DOCDIR@")
    configure_file("@PROJECT_SOURCE_DIR@/packaging/${unit}.in"
                   "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}" @ONLY)
    message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}")
  endforeach()
]])
string(CONFIGURE "${_tolvaric_units}" _tolvaric_units @ONLY)
install(CODE "${_tolvaric_units}")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/kiosk DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tolvaric)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sysusers.conf DESTINATION lib/sysusers.d RENAME tolvaric.conf)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME tolvaric.conf)
# Configuration goes to /etc for the system prefix /usr, to <prefix>/etc otherwise; decided when installing,
# because CPack installs with a prefix of its own.
set(_tolvaric_etc [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(TOLVARIC_SYSCONFDIR "/etc")
  else()
    set(TOLVARIC_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  file(INSTALL DESTINATION "${TOLVARIC_SYSCONFDIR}/default" TYPE FILE RENAME tolvaric
       FILES "@PROJECT_SOURCE_DIR@/packaging/default")
]])
string(CONFIGURE "${_tolvaric_etc}" _tolvaric_etc @ONLY)
install(CODE "${_tolvaric_etc}")

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
