# Per-generator CPack settings: the Debian package installs under /usr; an archive unpacks into
# one folder named as the archive, which also holds the files of the build's package/ folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_LINECOUNT_ARCHIVE_FILES};.")
endif()
