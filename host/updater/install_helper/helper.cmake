# The install helper that runs as root for deb and rpm updates. It shares
# only the signature check (libsodium) and the package-format check with the
# cockpit, so what runs as root stays small.
#
# veloran_add_install_helper(TARGET [FOR_TESTS]): the release helper trusts
# the build's update key and runs /usr/bin/dpkg and /usr/bin/rpm; the tests'
# build trusts the development key and runs the stand-ins of a folder that
# its environment names.
function(veloran_add_install_helper target)
  cmake_parse_arguments(HELPER "FOR_TESTS" "" "" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/host/updater")
  add_executable(${target}
    ${dir}/install_helper/main.cpp
    ${dir}/install_helper/helper_settings.cpp
    ${dir}/install_helper/package_manager_run.cpp
    ${dir}/install_helper/private_copy.cpp
    ${dir}/package_format.cpp
    ${dir}/scratch_dir.cpp)
  target_link_libraries(${target} PRIVATE veloran_update_verify)
  if(HELPER_FOR_TESTS)
    execute_process(COMMAND base64 -w0 "${CMAKE_SOURCE_DIR}/config/dev-update-key.pub"
                    OUTPUT_VARIABLE dev_key OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(${target} PRIVATE VELORAN_INSTALL_HELPER_FOR_TESTS
                               "VELORAN_INSTALL_HELPER_TEST_KEY=\"${dev_key}\"")
  else()
    target_include_directories(${target} PRIVATE "${GENERATED_DIR}")
  endif()
endfunction()
