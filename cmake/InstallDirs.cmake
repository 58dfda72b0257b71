# The installed folders that the build needs to know before it installs:
# libbe finds the host relative to its own folder.
include(GNUInstallDirs)

# The library folder of the machine's architecture where it has one (Debian's
# lib/x86_64-linux-gnu, whatever the prefix): a private library there is
# found by run path alone, and the package's maintainer scripts need no
# ldconfig for it.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VELARION_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/velarion)
else()
  set(VELARION_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/velarion)
endif()
