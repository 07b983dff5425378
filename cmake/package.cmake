# The Debian package of the install rules (cmake/install.cmake): CPack's DEB
# generator, run by scripts/package.sh, which adds the run-time dependencies
# of scripts/deps.sh. The package holds the component "host", stripped; the
# state directories are made by its postinst instead, so that dpkg never
# owns (nor removes) them. Its maintainer scripts, conffiles and triggers are
# made here from install/debian/ and the table.

set(_debian_in ${CMAKE_SOURCE_DIR}/install/debian)
set(_debian_out ${CMAKE_BINARY_DIR}/install/debian)

# Name, version and maintainer: the changelog's latest entry.
file(STRINGS ${_debian_in}/changelog _entry LIMIT_COUNT 1)
if(NOT _entry MATCHES "^([a-z0-9][a-z0-9.+-]+) \\(([^)]+)\\)")
  message(FATAL_ERROR "install/debian/changelog: no entry on its first line")
endif()
set(OSTREL_PACKAGE_NAME ${CMAKE_MATCH_1})
set(OSTREL_PACKAGE_VERSION ${CMAKE_MATCH_2})
file(STRINGS ${_debian_in}/changelog _trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _trailer MATCHES "^ -- (.+>)  ")
  message(FATAL_ERROR "install/debian/changelog: no maintainer line")
endif()
set(_maintainer ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_debian_in}/changelog)

# One "directory mode user group" a line for postinst, the paths for postrm.
list(JOIN OSTREL_STATE_DIRS "\n" OSTREL_STATE_DIRS)
list(JOIN OSTREL_STATE_PATHS " " OSTREL_STATE_PATHS)
configure_file(${_debian_in}/postinst.in ${_debian_out}/postinst @ONLY)
configure_file(${_debian_in}/postrm.in ${_debian_out}/postrm @ONLY)
configure_file(${_debian_in}/prerm ${_debian_out}/prerm COPYONLY)
configure_file(${_debian_in}/triggers ${_debian_out}/triggers COPYONLY)
file(CONFIGURE OUTPUT ${_debian_out}/conffiles CONTENT "${OSTREL_CONFFILES}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${OSTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${_maintainer}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Active Directory identity, authentication and session auditing
The directory-client daemon idlinkd and its tools answer the host's
name-service and PAM requests for directory users from Active Directory.
The audit daemon auditsvcd, the audited login-shell and command wrappers,
the name-service module and the audit tools record users' terminal
sessions and send them to audit collectors.")
# Given by scripts/package.sh from scripts/deps.sh.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_debian_out}/postinst ${_debian_out}/prerm ${_debian_out}/postrm
  ${_debian_out}/conffiles ${_debian_out}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The table's paths are absolute: staged below DESTDIR, with no prefix
# directory of their own.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
