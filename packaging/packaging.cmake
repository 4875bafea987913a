# Installing like a desktop program, and the Debian package built from that install.
# Included from the top-level CMakeLists.txt so that CPack's files land in the top
# build folder; the version is the project's, the same one the About box shows.

set(RP_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(RP_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(RP_APP_ID org.kalvor.relayprober)
set(RP_MAINTAINER "The relayprober developers <relayprober@kalvor.org>")

install(FILES ${RP_PACKAGING}/${RP_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${RP_PACKAGING}/${RP_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 128)
  install(FILES ${RP_PACKAGING}/icons/${size}x${size}/apps/relayprober.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants the manual page and the changelog compressed without names or times
# inside, so the same sources always give the same package.
configure_file(${RP_PACKAGING}/relayprober.1 ${RP_PACKAGING_OUT}/relayprober.1 @ONLY)
configure_file(${RP_PACKAGING}/changelog.in ${RP_PACKAGING_OUT}/changelog @ONLY)
foreach(doc relayprober.1 changelog)
  execute_process(COMMAND gzip -9nc
                  INPUT_FILE ${RP_PACKAGING_OUT}/${doc}
                  OUTPUT_FILE ${RP_PACKAGING_OUT}/${doc}.gz
                  RESULT_VARIABLE rp_gzip_result)
  if(NOT rp_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${doc}")
  endif()
endforeach()
install(FILES ${RP_PACKAGING_OUT}/relayprober.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RP_PACKAGING_OUT}/changelog.gz ${RP_PACKAGING}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relayprober)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relayprober)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kalvor)
set(CPACK_PACKAGE_CONTACT "${RP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test HTTP proxies and SOAP endpoints by hand")
set(CPACK_PACKAGE_DESCRIPTION
    "relayprober keeps a list of HTTP proxies, connects to one of them or straight
to a server, and sends one hand-composed POST request: a form-encoded body
addressed through the proxy, or a SOAP envelope with its SOAP action. It shows
the exact bytes sent and the raw reply, reports how many bytes came back and
marks in the list which proxies answer.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RP_MAINTAINER}")
# The toolkit's runtime libraries (libwxgtk3.2-1, libwxbase3.2-1), c-ares
# (libc-ares2), OpenSSL (libssl3) and the C++ runtime come from what the binary
# links, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where each proxy is comes from libloc, named here as well so that the package
# needs it whichever parts of the program the binary links; its database works out
# of the box, and "location update" keeps a newer one where that is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libloc1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libloc-database")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
