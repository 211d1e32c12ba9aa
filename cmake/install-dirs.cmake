# The installation folders (GNUInstallDirs), set before any target uses them.
# On a multiarch system (Debian) libraries go to lib/<triplet>, whatever the
# prefix: the dynamic linker searches /usr/lib/<triplet> and
# /usr/local/lib/<triplet> alike.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)")
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/tavo-php-opts CACHE PATH "Documentation root")
include(GNUInstallDirs)
