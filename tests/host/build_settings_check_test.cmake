# Runs the configure-time check of the deployment settings on a table of
# values: good ones pass, each bad one stops with a message naming it.
#   cmake -DCHECK=config/build_settings_check.cmake -P this file

set(good
  "VELORAN_AUTHORIZE_URL=https://auth.veloran.test/oauth/authorize"
  "VELORAN_AUTH_API_BASE_URL=https://auth.veloran.test"
  "VELORAN_CLIENT_ID=veloran-cockpit-0001"
  "VELORAN_ACCOUNT_API_BASE_URL=https://api.veloran.test"
  "VELORAN_RELAY_URL=wss://relay.veloran.test/relay"
  "VELORAN_UPDATE_ENDPOINT=https://storage.veloran.test/veloran-downloads/latest.json")

# name=value|expected message ("" for a pass)
set(cases
  "VELORAN_AUTH_API_BASE_URL=https://auth.veloran.test/|"
  "VELORAN_AUTH_API_BASE_URL=https://auth.veloran.test:443|"
  "VELORAN_AUTH_API_BASE_URL=http://[::1]:8787|"
  "VELORAN_ACCOUNT_API_BASE_URL=http://127.0.0.1:8787/api/|"
  "VELORAN_UPDATE_ENDPOINT=https://u.veloran.test/{{target}}/{{arch}}/{{current_version}}|"
  "VELORAN_AUTHORIZE_URL=https://auth.veloran.test/authorize?prompt=login|"
  "VELORAN_UPDATE_ENDPOINT=http://storage.veloran.test/latest.json|VELORAN_UPDATE_ENDPOINT must be a https URL: \"http://storage.veloran.test/latest.json\" uses http."
  "VELORAN_UPDATE_ENDPOINT=storage.veloran.test/latest.json|VELORAN_UPDATE_ENDPOINT must be a https URL: \"storage.veloran.test/latest.json\" is not an absolute URL"
  "VELORAN_AUTH_API_BASE_URL=|VELORAN_AUTH_API_BASE_URL must be a https or http URL; it is empty."
  "VELORAN_AUTH_API_BASE_URL=ftp://auth.veloran.test|VELORAN_AUTH_API_BASE_URL must be a https or http URL: \"ftp://auth.veloran.test\" uses ftp."
  "VELORAN_AUTH_API_BASE_URL=https://auth veloran.test|has no plain host[:port]"
  "VELORAN_AUTH_API_BASE_URL=https://:8787|has no plain host[:port]"
  "VELORAN_AUTH_API_BASE_URL=https://user@auth.veloran.test|has no plain host[:port]"
  "VELORAN_ACCOUNT_API_BASE_URL=https://api.veloran.test:0|has port 0, outside 1–65535."
  "VELORAN_ACCOUNT_API_BASE_URL=https://api.veloran.test:65536|has port 65536, outside 1–65535."
  "VELORAN_ACCOUNT_API_BASE_URL=https://api.veloran.test/a b|holds characters that a URL must percent-encode."
  "VELORAN_ACCOUNT_API_BASE_URL=https://api.veloran.test/?v=1|VELORAN_ACCOUNT_API_BASE_URL must be a https or http URL without query or fragment"
  "VELORAN_RELAY_URL=https://relay.veloran.test/relay|VELORAN_RELAY_URL must be a wss or ws URL"
  "VELORAN_CLIENT_ID=|VELORAN_CLIENT_ID must name the client; it is empty.")

set(failures 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} setting)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  string(REGEX REPLACE "=.*" "" name "${setting}")
  set(definitions)
  foreach(value IN LISTS good)
    if(NOT value MATCHES "^${name}=")
      list(APPEND definitions "-D${value}")
    endif()
  endforeach()
  list(APPEND definitions "-D${setting}")
  execute_process(COMMAND "${CMAKE_COMMAND}" ${definitions} -P "${CHECK}"
                  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${setting}: refused, expected to pass: ${output}")
    endif()
  else()
    string(FIND "${output}" "${expected}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${setting}: expected a refusal saying\n  ${expected}\ngot status ${status}: ${output}")
    endif()
  endif()
endforeach()
