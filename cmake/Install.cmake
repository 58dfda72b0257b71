# Where `cmake --install` and the Debian package put Velarion: the program and
# the host on the PATH, libbe (and the host's desktop front end, where that is
# a module) in a private library folder, the resource tool off the PATH. The
# installed programs find the library through run paths relative to
# themselves, so the tree works under any prefix and holds no build path.
include(GNUInstallDirs)

# One component for all of it, so that the package is made from that
# component alone: then CPack's install writes its own manifest and leaves
# alone the build tree's install_manifest.txt of the last `cmake --install`.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME velarion)

# The package's own revision of VELARION_VERSION.
set(VELARION_PACKAGE_RELEASE 1)

set(VELARION_TOOLDIR ${CMAKE_INSTALL_LIBEXECDIR}/velarion)
set(VELARION_MAINTAINER "Velarion developers <velarion@example.org>"
  CACHE STRING "the Debian package's maintainer, name and address")

# The $ORIGIN run path from the installed folder `dir` to the private library
# folder.
function(velarion_origin_rpath out dir)
  file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX}/${dir} ${CMAKE_INSTALL_PREFIX}/${VELARION_PRIVATE_LIBDIR})
  set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
endfunction()

# Installs a program under another name than the build tree's. The run path is
# rewritten in place, so the build tree's run path is given room for it: its
# last folder gets as many slashes after it as the installed run path has
# characters. The loader drops trailing slashes, so the run path names the
# same folders as before and each once: a folder named twice in two spellings
# (bin/../lib and lib) would be searched twice for every library, the
# system's too, at every start.
# A program image is never stripped after its resources are on it, since a
# strip drops the appended table: an install that strips (`--strip`, CPack)
# strips first and appends the table again.
function(velarion_install_program target)
  cmake_parse_arguments(PROGRAM "" "NAME;DESTINATION" "" ${ARGN})
  velarion_origin_rpath(rpath ${PROGRAM_DESTINATION})
  get_target_property(build_rpath ${target} BUILD_RPATH)
  if(NOT build_rpath)
    set(build_rpath "${CMAKE_BINARY_DIR}/lib")
  endif()
  string(LENGTH "${rpath}" room)
  string(REPEAT "/" ${room} padding)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${build_rpath}${padding}")
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${PROGRAM_DESTINATION} RENAME ${PROGRAM_NAME})

  get_target_property(resources ${target} BE_RESOURCES)
  set(append_resources "")
  if(resources)
    set(append_resources
      "execute_process(COMMAND \"$<TARGET_FILE:beres>\" set \"\${installed}\" \"${resources}\" COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  set(destination ${PROGRAM_DESTINATION})
  set(name ${PROGRAM_NAME})
  string(CONFIGURE [[
set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@destination@/@name@")
file(RPATH_SET FILE "${installed}" NEW_RPATH "@rpath@")
if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND "@CMAKE_STRIP@" --strip-unneeded --remove-section=.comment "${installed}" COMMAND_ERROR_IS_FATAL ANY)
  @append_resources@
endif()
]] code @ONLY)
  install(CODE "${code}")
endfunction()

velarion_install_program(Velarion NAME velarion DESTINATION ${CMAKE_INSTALL_BINDIR})
velarion_install_program(deskbar NAME velarion-deskbar DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS be LIBRARY DESTINATION ${VELARION_PRIVATE_LIBDIR})
# The desktop front end, where the host loads it as a module: beside libbe,
# which it needs.
if(TARGET deskbar_desktop_module)
  # Beside libbe in the build tree too, so that the build tree's run path is
  # the installed one: one padded for the install's would end in empty
  # entries, which the loader reads as the working directory.
  set_target_properties(deskbar_desktop_module PROPERTIES INSTALL_RPATH "$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS deskbar_desktop_module LIBRARY DESTINATION ${VELARION_PRIVATE_LIBDIR})
endif()
# As the programs are: installed with install(TARGETS), CMake would pad the
# build tree's run path with an empty entry, which the loader reads as the
# working directory.
velarion_install_program(beres NAME beres DESTINATION ${VELARION_TOOLDIR})

# ---- desktop entries, icons, manual pages, package documents

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(generated_files "")

# The icon theme's usual sizes, drawn by the same tool as the Deskbar icon.
foreach(size 16 22 24 32 48 64 128 256)
  set(icon ${generated}/icons/${size}x${size}/velarion.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND disc-icon --size ${size} ${icon}
    DEPENDS disc-icon
    VERBATIM)
  list(APPEND generated_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

configure_file(${packaging}/changelog.in ${generated}/changelog.Debian @ONLY)
configure_file(${packaging}/velarion.metainfo.xml.in ${generated}/org.example.Velarion.metainfo.xml
  @ONLY)
configure_file(${packaging}/velarion.1.in ${generated}/velarion.1 @ONLY)
configure_file(${packaging}/velarion-deskbar.1.in ${generated}/velarion-deskbar.1 @ONLY)
# Compressed as Debian wants them: best compression, no name or time stamp,
# so that two builds give the same bytes.
foreach(file ${generated}/changelog.Debian ${generated}/velarion.1 ${generated}/velarion-deskbar.1)
  get_filename_component(leaf ${file} NAME)
  add_custom_command(OUTPUT ${generated}/${leaf}.gz
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${file} ${generated}/${leaf}.gz
    DEPENDS ${file}
    VERBATIM)
  list(APPEND generated_files ${generated}/${leaf}.gz)
endforeach()
add_custom_command(OUTPUT ${generated}/copyright
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DTEMPLATE=${packaging}/copyright.in
    -DOUTPUT=${generated}/copyright -P ${CMAKE_SOURCE_DIR}/cmake/DebianCopyright.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${packaging}/copyright.in ${CMAKE_SOURCE_DIR}/cmake/DebianCopyright.cmake
  VERBATIM)
list(APPEND generated_files ${generated}/copyright)
add_custom_target(velarion_install_files ALL DEPENDS ${generated_files})

install(FILES ${packaging}/velarion.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/org.example.Velarion.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated}/velarion.1.gz ${generated}/velarion-deskbar.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/copyright ${generated}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velarion)

# The autostart entry goes where the desktop looks for it, which for the
# prefix /usr is /etc, not /usr/etc. The install prefix can change after
# configuring (`cmake --install --prefix`), so the folder is chosen then, by
# GNUInstallDirs' own rule.
string(CONFIGURE [[
if(IS_ABSOLUTE "@CMAKE_INSTALL_SYSCONFDIR@")
  set(etc "@CMAKE_INSTALL_SYSCONFDIR@")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
  set(etc "/etc${CMAKE_INSTALL_PREFIX}")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SYSCONFDIR@")
endif()
file(INSTALL "@packaging@/velarion-autostart.desktop" DESTINATION "${etc}/xdg/autostart"
  RENAME velarion.desktop)
]] autostart_code @ONLY)
install(CODE "${autostart_code}")

# ---- the Debian package

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velarion)
set(CPACK_PACKAGE_VERSION ${VELARION_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELARION_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "${VELARION_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELARION_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps CD and DVD drives at a quiet read speed")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Velarion lives as a small disc icon in the system tray. Its menu lists each"
  "CD and DVD drive with the speed factors it keeps; choose one and Velarion"
  "sets the drive's read speed and sends it again every second, so that the"
  "drive stays quiet for a whole rip, film or archive run. Scan finds the"
  "factors that a drive really keeps.")
# Absolute destinations (the autostart entry in /etc) belong in the package
# too, so the package's files are installed below DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Velarion;velarion;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland") # Qt's Wayland platform: a plugin, linked by nothing
# dpkg-shlibdeps runs in the package's root, so a relative folder names the
# private libbe that the package holds.
string(REGEX REPLACE "^/" "" packaged_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${packaged_prefix}/${VELARION_PRIVATE_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
