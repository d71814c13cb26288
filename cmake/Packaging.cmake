# Installation and the Debian package (CPack, DEB):
#   cmake --build build --target kestro kestroctl && cd build && cpack
# (scripts/package.sh does that, and checks the package). Everything goes
# under the GNU folders of CMAKE_INSTALL_PREFIX, /usr in the package.
include(GNUInstallDirs)

# The install step builds nothing: the package needs only the two programs,
# which the caller builds, not the tests and benchmarks of "all".
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KESTRO_APP_ID org.kestro.Kestro)
set(KESTRO_HOME_PAGE https://kestro.invalid/)
set(KESTRO_MAINTAINER "Kestro maintainers <maintainers@kestro.invalid>")
set(KESTRO_PACKAGE_RELEASE 1)
set(KESTRO_PACKAGE_VERSION ${PROJECT_VERSION}-${KESTRO_PACKAGE_RELEASE})

# Hardening as Debian builds its own packages: checked string and memory
# functions where the compiler optimises (not under the sanitizers, which
# check more), and a relocation table that is bound at start and then
# read-only.
if(NOT KESTRO_SANITIZE AND NOT KESTRO_FUZZ)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestro)

# The programs (installed by app/CMakeLists.txt), and what the desktop finds
# them by: the menu entry, the software centre's metadata, the icons, the
# manual pages.
install(FILES ${packaging}/${KESTRO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${packaging}/${KESTRO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KESTRO_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/scalable.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps RENAME ${KESTRO_APP_ID}.svg)

# The manual pages: kestro's written by hand, kestroctl's commands taken from
# its --help at build time, so that the page lists what the program has.
set(generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})
add_custom_command(OUTPUT ${generated}/kestro.1
                   COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${packaging}/kestro.1.in -DOUTPUT=${generated}/kestro.1
                           -DVERSION=${PROJECT_VERSION} -DHOME_PAGE=${KESTRO_HOME_PAGE} -P ${packaging}/man-page.cmake
                   DEPENDS ${packaging}/kestro.1.in ${packaging}/man-page.cmake VERBATIM)
add_custom_command(OUTPUT ${generated}/kestroctl.1
                   COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${packaging}/kestroctl.1.in -DOUTPUT=${generated}/kestroctl.1
                           -DVERSION=${PROJECT_VERSION} -DHOME_PAGE=${KESTRO_HOME_PAGE}
                           -DKESTROCTL=$<TARGET_FILE:kestroctl> -P ${packaging}/man-page.cmake
                   DEPENDS ${packaging}/kestroctl.1.in ${packaging}/man-page.cmake kestroctl VERBATIM)

# The manual pages and the changelog, compressed as Debian wants them
# (gzip -n: no name or time stamp, so the same sources give the same bytes).
# Built with "all" except under the sanitizers and the fuzzer, whose
# kestroctl would not run cleanly as a build step.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_files)
foreach(source ${generated}/kestro.1 ${generated}/kestroctl.1 ${packaging}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${generated}/${name}.gz
                     COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${generated}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed_files ${generated}/${name}.gz)
endforeach()
if(KESTRO_SANITIZE OR KESTRO_FUZZ)
  add_custom_target(packaging_files DEPENDS ${compressed_files})
else()
  add_custom_target(packaging_files ALL DEPENDS ${compressed_files})
endif()
install(FILES ${generated}/kestro.1.gz ${generated}/kestroctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/changelog.gz DESTINATION ${docdir} RENAME changelog.Debian.gz)
install(FILES ${packaging}/copyright DESTINATION ${docdir})

# The changelog's newest entry and the metainfo's newest release name the
# version being packaged; a release that forgot one fails at installation
# instead of shipping a wrong one.
file(STRINGS ${packaging}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kestro \\(${KESTRO_PACKAGE_VERSION}\\) ")
  install(CODE "message(FATAL_ERROR \"packaging/changelog does not start with an entry for ${KESTRO_PACKAGE_VERSION}\")")
endif()
file(READ ${packaging}/${KESTRO_APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<releases>[ \n]*<release version=\"${PROJECT_VERSION}\"")
  install(CODE "message(FATAL_ERROR \"the first release of packaging/${KESTRO_APP_ID}.metainfo.xml is not ${PROJECT_VERSION}\")")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VENDOR "Kestro")
set(CPACK_PACKAGE_CONTACT "${KESTRO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTRO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KESTRO_HOME_PAGE})
# The libraries' packages come from dpkg-shlibdeps; the certificate
# authorities are read from files, which no library link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The keyring for the secrets (without one they stay in the configuration
# file, and Kestro says so), xdg-open for folders and the browser of the
# sign-in, and Qt's own texts in the person's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | kwalletmanager, xdg-utils, qt6-translations-l10n")
# The programs are stripped, their debug symbols go into kestro-dbgsym
# (found by build id under /usr/lib/debug).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share folders with friends over their mail accounts")
file(READ ${packaging}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
