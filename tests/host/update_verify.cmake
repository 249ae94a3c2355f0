# Versions, endpoint URLs, manifests, and signatures made by the real
# `minisign` tool (those tests are skipped where it is not installed).
add_executable(update_verify_tests
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp)
target_link_libraries(update_verify_tests PRIVATE veloran_update_verify GTest::gtest_main)
gtest_discover_tests(update_verify_tests)
