# Install rules and the Debian packages. Two components: "terminal" (the program, its desktop entry,
# icons and metainfo) and "exchange" (the stand-in exchange and the trader's local services, for
# training rooms). `cmake --install <build> --component terminal`, or `cpack` in the build folder.
include(GNUInstallDirs)

set(VEMLO_UPDATER_PROGRAM "" CACHE FILEPATH
    "The external updater, installed as the master copy the program hands to each user (optional)")

# The icon: drawn once as SVG, rendered at the usual hicolor sizes at build time.
find_program(VEMLO_RSVG_CONVERT rsvg-convert REQUIRED)
set(vemlo_icon_svg ${PROJECT_SOURCE_DIR}/desktop/vemlodesk.svg)
set(vemlo_icon_pngs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${PROJECT_BINARY_DIR}/desktop/icons/${size}x${size}/vemlodesk.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/desktop/icons/${size}x${size}
    COMMAND ${VEMLO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${vemlo_icon_svg}
    DEPENDS ${vemlo_icon_svg} VERBATIM)
  list(APPEND vemlo_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT terminal)
endforeach()
add_custom_target(vemlo_icons ALL DEPENDS ${vemlo_icon_pngs})

# The marker by which the program knows it is installed (platform::installedPrefix): its administrator's
# settings then live in <etc>/vemlodesk, never beside the executable.
file(WRITE ${PROJECT_BINARY_DIR}/desktop/installed "Vemlodesk installed layout\n")

install(TARGETS vemlodesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT terminal)
install(FILES ${PROJECT_BINARY_DIR}/desktop/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/vemlodesk COMPONENT terminal)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vemlodesk.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT terminal)
install(FILES ${vemlo_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT terminal)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/org.vemlodesk.Vemlodesk.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT terminal)
if(VEMLO_UPDATER_PROGRAM)
  install(PROGRAMS ${VEMLO_UPDATER_PROGRAM} DESTINATION lib/vemlodesk RENAME _VOZovizi COMPONENT terminal)
endif()

set(vemlo_exchange_programs)
foreach(t vemlo-exchange vemlo-localcrypto vemlo-idcard vemlo-testpki)
  if(TARGET ${t})
    list(APPEND vemlo_exchange_programs ${t})
  endif()
endforeach()
if(vemlo_exchange_programs)
  install(TARGETS ${vemlo_exchange_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT exchange)
endif()

# Debian packages: one per component; their dependencies are worked out from the linked libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemlodesk)
set(CPACK_PACKAGE_VENDOR "Vemlodesk")
set(CPACK_PACKAGE_CONTACT "Vemlodesk <support@vemlodesk.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL terminal exchange)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME vemlodesk)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_SECTION net)
# Russian texts of Qt's own dialogs; the password store and the browser opener when the desktop has them.
set(CPACK_DEBIAN_TERMINAL_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_TERMINAL_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_EXCHANGE_PACKAGE_NAME vemlodesk-exchange)
set(CPACK_COMPONENT_TERMINAL_DISPLAY_NAME "Vemlodesk")
set(CPACK_COMPONENT_TERMINAL_DESCRIPTION "Торговый терминал товарной биржи")
set(CPACK_COMPONENT_EXCHANGE_DISPLAY_NAME "Vemlodesk: учебная биржа")
set(CPACK_COMPONENT_EXCHANGE_DESCRIPTION
    "Учебная биржа для терминала Vemlodesk и локальные службы трейдера (криптослужба, служба ID-карты)")
include(CPack)
