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
target_link_libraries(veloran_update_verify PUBLIC veloran_base PkgConfig::GLIB)
# The release packages carry libsodium inside the program: distributions ship
# it under different sonames (Debian 12 .so.23, newer ones .so.26), so one
# binary could not run on all of them.
option(VELORAN_STATIC_SODIUM "Link libsodium statically" OFF)
if(VELORAN_STATIC_SODIUM)
  find_library(SODIUM_ARCHIVE NAMES libsodium.a REQUIRED)
  target_include_directories(veloran_update_verify PUBLIC ${SODIUM_INCLUDE_DIRS})
  target_link_libraries(veloran_update_verify PUBLIC ${SODIUM_ARCHIVE})
else()
  target_link_libraries(veloran_update_verify PUBLIC PkgConfig::SODIUM)
endif()
