# The sources of libbe and of the Deskbar host's shelf, named once for the
# build and for the fuzz targets, which compile them with their own flags.
set(BE_SOURCES
  app/Application.cpp
  app/Archivable.cpp
  app/Deskbar.cpp
  app/Handler.cpp
  app/InstantiateObject.cpp
  app/Looper.cpp
  app/Message.cpp
  app/Messenger.cpp
  app/NodeMonitor.cpp
  app/Roster.cpp
  interface/Alert.cpp
  interface/Bitmap.cpp
  interface/Font.cpp
  interface/FrontEnd.cpp
  interface/GraphicsDefs.cpp
  interface/Invoker.cpp
  interface/Menu.cpp
  interface/MenuItem.cpp
  interface/PopUpMenu.cpp
  interface/SystemPalette.cpp
  interface/View.cpp
  interface/Window.cpp
  kernel/DriveHolds.cpp
  kernel/DriveStall.cpp
  kernel/EmulatedDrive.cpp
  kernel/Ioctl.cpp
  kernel/LinuxScsiDrive.cpp
  kernel/KernelUevents.cpp
  kernel/MediaEvents.cpp
  kernel/NodeUsers.cpp
  kernel/RawDeviceFile.cpp
  kernel/ScsiPassThrough.cpp
  kernel/Semaphore.cpp
  kernel/Thread.cpp
  storage/DeviceRoot.cpp
  storage/DeviceRootMonitor.cpp
  storage/Directory.cpp
  storage/Entry.cpp
  storage/File.cpp
  storage/FileReplacement.cpp
  storage/Node.cpp
  storage/OwnedPath.cpp
  storage/Path.cpp
  storage/ResourceFile.cpp
  storage/Resources.cpp
  storage/Statable.cpp
  storage/StorageEnvironment.cpp
  storage/StorageUtils.cpp
  support/DataIO.cpp
  support/Locker.cpp
  support/String.cpp
  translation/TranslationUtils.cpp)
list(TRANSFORM BE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# What tests link besides libbe, and the shipped library never holds: the
# scripted drivers and the scripted kernel's calls.
set(BE_TESTING_SOURCES
  testing/ScriptedDriver.cpp
  testing/ScriptedKernel.cpp)
list(TRANSFORM BE_TESTING_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# The host less its main and its control commands.
set(DESKBAR_SHELF_SOURCES
  deskbar/HostLog.cpp
  deskbar/Server.cpp
  deskbar/Shelf.cpp
  deskbar/ShelfArchives.cpp
  deskbar/ShelfCommands.cpp
  deskbar/ShelfQuit.cpp)
list(TRANSFORM DESKBAR_SHELF_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
