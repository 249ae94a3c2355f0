# The self-update's install steps on real files: AppImage replacement (also
# killed at each step, and on file systems that the mount test makes in a
# private mount namespace), and the deb/rpm install through stand-ins for
# the privilege tools.
add_library(update_install_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/update_install_files.cpp)
target_link_libraries(update_install_test_files PUBLIC GTest::gtest PkgConfig::LIBARCHIVE)

add_executable(appimage_install_tests
  ${CMAKE_CURRENT_LIST_DIR}/appimage_install_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_kill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appimage_target_test.cpp)
target_link_libraries(appimage_install_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest_main)
gtest_discover_tests(appimage_install_tests)

add_executable(appimage_mount_tests ${CMAKE_CURRENT_LIST_DIR}/appimage_mount_test.cpp)
target_link_libraries(appimage_mount_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest)
gtest_discover_tests(appimage_mount_tests)

add_executable(package_install_tests ${CMAKE_CURRENT_LIST_DIR}/package_install_test.cpp)
target_link_libraries(package_install_tests PRIVATE veloran_update_install update_install_test_files GTest::gtest_main)
gtest_discover_tests(package_install_tests)
