# The self-update's decisions and checks: semantic versions, the endpoint
# URL, the release manifest and Minisign signatures. Plain functions, no GTK.
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
endif()

add_library(veloran_update_verify STATIC
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp)
target_link_libraries(veloran_update_verify PUBLIC veloran_base PkgConfig::GLIB PkgConfig::SODIUM)
