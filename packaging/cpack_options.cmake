# Per-generator CPack settings: the Debian package installs under /usr, the archives hold bin/.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
