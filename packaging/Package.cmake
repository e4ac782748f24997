# Installation layout and the two Debian packages (CPack, DEB generator, one component each):
#   halvex        halvex-server, its systemd units (halvex.service and the template
#                 halvex@.service), the sample settings /etc/halvex/halvex.conf (a conffile,
#                 0640 root:halvex), the man pages halvex-server(8) and halvex.conf(5), the
#                 README and the operator's documents
#   halvex-tools  halvex-pos and halvex-hostsim with their man pages and hostsim.md
# Both carry a machine-readable copyright and a changelog in /usr/share/doc/<package>/. Man
# pages are written in scdoc (docs/man/) and converted here; dependencies are computed
# from the programs.
include(GNUInstallDirs)

set(HALVEX_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HALVEX_GENERATED_DOCS ${PROJECT_BINARY_DIR}/package-docs)

install(TARGETS halvex-server RUNTIME DESTINATION bin COMPONENT server)
foreach(tool halvex-pos halvex-hostsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin COMPONENT tools)
  endif()
endforeach()
install(FILES ${HALVEX_PACKAGE_DIR}/halvex.service ${HALVEX_PACKAGE_DIR}/halvex@.service
        DESTINATION /lib/systemd/system COMPONENT server)
# Root owns the settings; postinst gives the group to the service account (dpkg-statoverride).
install(FILES ${HALVEX_PACKAGE_DIR}/halvex.conf DESTINATION /etc/halvex COMPONENT server
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

# Debian keeps documents compressed without a time stamp (gzip -9n), so that two builds of
# one version give the same package.
function(halvex_gzip_document source output)
  add_custom_command(OUTPUT ${output} COMMAND sh -c "gzip -9nc < '${source}' > '${output}'"
                     DEPENDS ${source} VERBATIM)
endfunction()

file(MAKE_DIRECTORY ${HALVEX_GENERATED_DOCS})
set(HALVEX_DOC_OUTPUTS ${HALVEX_GENERATED_DOCS}/changelog.gz)
halvex_gzip_document(${HALVEX_PACKAGE_DIR}/changelog ${HALVEX_GENERATED_DOCS}/changelog.gz)

find_program(HALVEX_SCDOC scdoc)
if(HALVEX_SCDOC)
  foreach(page halvex-server.8 halvex.conf.5 halvex-pos.1 halvex-hostsim.1)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(output ${HALVEX_GENERATED_DOCS}/${page}.gz)
    add_custom_command(OUTPUT ${output} COMMAND sh -c "'${HALVEX_SCDOC}' < '${source}' | gzip -9nc > '${output}'"
                       DEPENDS ${source} VERBATIM)
    list(APPEND HALVEX_DOC_OUTPUTS ${output})
    string(REGEX MATCH "[0-9]$" section ${page})
    set(component tools)
    if(page MATCHES "^halvex-server|^halvex.conf")
      set(component server)
    endif()
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
else()
  message(STATUS "scdoc not found: the packages are built without man pages (scripts/install-deps.sh)")
endif()
add_custom_target(halvex-package-docs ALL DEPENDS ${HALVEX_DOC_OUTPUTS})

foreach(package halvex halvex-tools)
  set(component server)
  if(package STREQUAL "halvex-tools")
    set(component tools)
  endif()
  install(FILES ${HALVEX_PACKAGE_DIR}/copyright ${HALVEX_GENERATED_DOCS}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operations.md
              ${PROJECT_SOURCE_DIR}/docs/lane-protocol.md ${PROJECT_SOURCE_DIR}/docs/host-transport.md
              ${PROJECT_SOURCE_DIR}/docs/status-page.png
        DESTINATION share/doc/halvex COMPONENT server OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/hostsim.md DESTINATION share/doc/halvex-tools COMPONENT tools OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME halvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Halvex maintainers <maintainers@halvex.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE halvex)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME halvex)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "halvex-tools")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "payment transaction server for merchants
Halvex accepts the point-of-sale lanes of a merchant over TCP, checks their
encrypted card transactions, authorises them with the card processor's host
over Datawire (TLS), with dial backup on a serial modem, keeps the open batch
in an SQLite database and settles it with the host.
.
This package holds the server, its systemd service (halvex.service for one
merchant, halvex@.service for several on one machine), the sample settings
and the operator's documentation.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${HALVEX_PACKAGE_DIR}/conffiles ${HALVEX_PACKAGE_DIR}/postinst ${HALVEX_PACKAGE_DIR}/prerm
    ${HALVEX_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME halvex-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "lane client and host simulator for the Halvex server
Tools for testing a Halvex payment transaction server, kept out of the
production package. halvex-pos is a point-of-sale lane on the command line
that logs in and sends requests, for checking a lane. halvex-hostsim is a
simulated Datawire service, authorisation host and settlement host on
loopback, with faults chosen by the amount.")
include(CPack)
