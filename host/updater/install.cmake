# The self-update's install steps: the scratch directory beside the AppImage
# and its crash-safe replacement, and the deb/rpm install through the
# system's privilege tools. Plain functions, no GTK.
if(NOT TARGET PkgConfig::LIBARCHIVE)
  pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)
endif()
if(NOT TARGET PkgConfig::ZLIB)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
endif()

add_library(veloran_update_install STATIC
  ${CMAKE_CURRENT_LIST_DIR}/appimage_replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_scratch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gzip_tar_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_helper_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/privileged_install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scratch_dir.cpp)
target_link_libraries(veloran_update_install
  PUBLIC veloran_base PkgConfig::GLIB
  PRIVATE PkgConfig::LIBARCHIVE PkgConfig::ZLIB)
