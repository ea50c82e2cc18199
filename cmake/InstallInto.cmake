# tamsor_install_into(COMPONENT c DIR dir HOME_SUBDIR sub [ENV var] [SUBDIR s] PATHS p...): installs the files or
# folders p into dir/s for `cmake --install --component c`. A relative dir is taken under the install prefix. An
# empty dir is resolved when the install runs, not when the build is configured, so it is the folder of whoever
# installs: $var when that is set, else ~/sub.
function(tamsor_install_into)
  cmake_parse_arguments(A "" "COMPONENT;DIR;HOME_SUBDIR;ENV;SUBDIR" "PATHS" ${ARGN})
  set(_code "set(_to [[${A_DIR}]])\n")
  if(A_ENV)
    string(APPEND _code "if(NOT _to AND DEFINED ENV{${A_ENV}})\n  set(_to \"\$ENV{${A_ENV}}\")\nendif()\n")
  endif()
  string(APPEND _code
    "if(NOT _to)\n"
    "  if(NOT DEFINED ENV{HOME} OR \"\$ENV{HOME}\" STREQUAL \"\")\n"
    "    message(FATAL_ERROR \"HOME is not set: set it, or configure the install folder explicitly\")\n"
    "  endif()\n"
    "  set(_to \"\$ENV{HOME}/${A_HOME_SUBDIR}\")\n"
    "elseif(NOT IS_ABSOLUTE \"\${_to}\")\n"
    "  set(_to \"\${CMAKE_INSTALL_PREFIX}/\${_to}\")\n"
    "endif()\n")
  if(A_SUBDIR)
    string(APPEND _code "string(APPEND _to [[/${A_SUBDIR}]])\n")
  endif()
  foreach(_p IN LISTS A_PATHS)
    string(APPEND _code "file(INSTALL [[${_p}]] DESTINATION \"\${_to}\" USE_SOURCE_PERMISSIONS)\n")
  endforeach()
  install(CODE "${_code}" COMPONENT ${A_COMPONENT})
endfunction()
