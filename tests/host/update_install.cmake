# The self-update's install steps on real files: AppImage replacement (also
# killed at each step, and on file systems that the mount test makes in a
# private mount namespace), and the deb/rpm install through the install
# helper and stand-ins for the privilege tools.
add_library(update_install_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/update_install_files.cpp)
target_link_libraries(update_install_test_files PUBLIC GTest::gtest PkgConfig::LIBARCHIVE)

add_executable(appimage_install_tests
  ${CMAKE_CURRENT_LIST_DIR}/appimage_install_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_kill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_target_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fs_faults.cpp)
target_link_libraries(appimage_install_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest_main)
gtest_discover_tests(appimage_install_tests)

add_executable(appimage_mount_tests ${CMAKE_CURRENT_LIST_DIR}/appimage_mount_test.cpp ${CMAKE_CURRENT_LIST_DIR}/private_mounts.cpp)
target_link_libraries(appimage_mount_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest)
gtest_discover_tests(appimage_mount_tests)

# The install helper's tests build trusts the development key, with which
# the tests sign, and runs the stand-in dpkg and rpm.
veloran_add_install_helper(veloran-install-helper-for-tests FOR_TESTS)
add_executable(package_install_tests ${CMAKE_CURRENT_LIST_DIR}/package_install_test.cpp)
target_link_libraries(package_install_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest_main)
target_compile_definitions(package_install_tests PRIVATE
  "INSTALL_HELPER_FOR_TESTS=\"$<TARGET_FILE:veloran-install-helper-for-tests>\""
  "DEV_UPDATE_KEY=\"${CMAKE_SOURCE_DIR}/tools/dev-update/dev-update.key\"")
add_dependencies(package_install_tests veloran-install-helper-for-tests)
gtest_discover_tests(package_install_tests)
