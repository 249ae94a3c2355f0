# Checks of the deployment settings, run when the build is configured so that
# a malformed service URL or an update endpoint that is not https stops the
# build with a message naming the setting, instead of a cockpit that refuses
# every sign-in or every update.
#
# Include it and call veloran_check_build_settings(), or run it as a script:
#   cmake -DVELORAN_AUTHORIZE_URL=… … -P config/build_settings_check.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# A URL with one of the given schemes, a plain host (a name, an IPv4 address
# or an IPv6 literal in brackets), an optional port 1–65535 and a path of
# URL characters. BASE: no query and no fragment, since paths are appended.
# TEMPLATE: the path may hold {{placeholders}}.
function(veloran_check_url_setting name)
  cmake_parse_arguments(PARSE_ARGV 1 check "BASE;TEMPLATE" "" "SCHEMES")
  set(value "${${name}}")
  list(JOIN check_SCHEMES " or " expected)
  set(fail "${name} must be a ${expected} URL")
  set(path_chars "-A-Za-z0-9._~!$&'()*+,;=:@%/")
  if(check_TEMPLATE)
    string(APPEND path_chars "{}")
  endif()
  if(value STREQUAL "")
    message(FATAL_ERROR "${fail}; it is empty.")
  endif()
  if(NOT value MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^?#]*)(\\?[^#]*)?(#.*)?$")
    message(FATAL_ERROR "${fail}: \"${value}\" is not an absolute URL (scheme://host/path).")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  set(authority "${CMAKE_MATCH_2}")
  set(path "${CMAKE_MATCH_3}")
  set(query "${CMAKE_MATCH_4}")
  set(fragment "${CMAKE_MATCH_5}")
  if(NOT scheme IN_LIST check_SCHEMES)
    message(FATAL_ERROR "${fail}: \"${value}\" uses ${scheme}.")
  endif()
  if(NOT authority MATCHES "^(\\[[0-9A-Fa-f:.]+\\]|[-A-Za-z0-9._~]+)(:([0-9]+))?$")
    message(FATAL_ERROR "${fail}: \"${value}\" has no plain host[:port] (\"${authority}\").")
  endif()
  if(CMAKE_MATCH_2 AND (CMAKE_MATCH_3 LESS 1 OR CMAKE_MATCH_3 GREATER 65535))
    message(FATAL_ERROR "${fail}: \"${value}\" has port ${CMAKE_MATCH_3}, outside 1–65535.")
  endif()
  if(NOT path MATCHES "^[${path_chars}]*$" OR NOT "${query}${fragment}" MATCHES "^[${path_chars}?#]*$")
    message(FATAL_ERROR "${fail}: \"${value}\" holds characters that a URL must percent-encode.")
  endif()
  if(check_BASE AND NOT "${query}${fragment}" STREQUAL "")
    message(FATAL_ERROR "${fail} without query or fragment, since paths are appended to it: \"${value}\".")
  endif()
endfunction()

function(veloran_check_build_settings)
  veloran_check_url_setting(VELORAN_AUTHORIZE_URL SCHEMES https http)
  veloran_check_url_setting(VELORAN_AUTH_API_BASE_URL BASE SCHEMES https http)
  veloran_check_url_setting(VELORAN_ACCOUNT_API_BASE_URL BASE SCHEMES https http)
  veloran_check_url_setting(VELORAN_RELAY_URL SCHEMES wss ws)
  veloran_check_url_setting(VELORAN_UPDATE_ENDPOINT TEMPLATE SCHEMES https)
  if(VELORAN_CLIENT_ID STREQUAL "")
    message(FATAL_ERROR "VELORAN_CLIENT_ID must name the client; it is empty.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  veloran_check_build_settings()
endif()
