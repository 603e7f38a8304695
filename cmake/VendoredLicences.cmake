# Runs at install time (install(SCRIPT), TOVRALIB_VENDOR_LICENCES) with TOVRALIB_MODULE, the linked
# extension, and TOVRALIB_LICENCE_DIR, the folder to fill. For every shared library the module
# loads, directly or through another one, that the wheel's repair step will copy into the wheel,
# it copies the Debian package's licence text to <folder>/<package>/copyright and writes one
# line "<library file> <package> <version>" to <folder>/libraries.txt. A library whose package
# or licence cannot be found stops the install: a wheel must not carry a library without its
# licence.

# What every manylinux policy takes from the system, so the repair step leaves it out: glibc's
# libraries and loader, the compiler's runtime, zlib and expat. The wheel check
# (scripts/check-wheel.py) compares the outcome with the libraries the wheel really carries.
set(system_libraries
  "/(ld-linux[^/]*|lib(c|m|mvec|dl|pthread|rt|resolv|util|nsl|anl)\\.so[^/]*)$"
  "/lib(gcc_s|stdc\\+\\+|atomic)\\.so[^/]*$"
  "/lib(z|expat)\\.so[^/]*$")

file(GET_RUNTIME_DEPENDENCIES
  MODULES "${TOVRALIB_MODULE}"
  RESOLVED_DEPENDENCIES_VAR libraries
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  POST_EXCLUDE_REGEXES ${system_libraries})
if(unresolved)
  message(FATAL_ERROR "licences: cannot find the shared libraries ${unresolved}")
endif()

find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  message(FATAL_ERROR "licences: dpkg-query not found; the wheel's libraries are taken from Debian packages")
endif()

# The package that installed a library: dpkg knows each file by the path its package gave, which
# on a merged-/usr system may differ from the resolved one by a leading /usr.
function(owning_package library out_package)
  file(REAL_PATH "${library}" real)
  set(candidates "${library}" "${real}")
  foreach(path IN ITEMS "${library}" "${real}")
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates "${CMAKE_MATCH_1}")
    else()
      list(APPEND candidates "/usr${path}")
    endif()
  endforeach()
  foreach(path IN LISTS candidates)
    execute_process(COMMAND "${DPKG_QUERY}" -S "${path}"
      RESULT_VARIABLE status OUTPUT_VARIABLE owner ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
      set(${out_package} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "licences: no Debian package owns ${library}")
endfunction()

file(REMOVE_RECURSE "${TOVRALIB_LICENCE_DIR}")
set(listing "")
list(SORT libraries)
foreach(library IN LISTS libraries)
  owning_package("${library}" package)
  set(text "/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${text}")
    message(FATAL_ERROR "licences: ${text} is missing (apt-get install --reinstall ${package})")
  endif()
  execute_process(COMMAND "${DPKG_QUERY}" -W -f=\${Version} "${package}"
    OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "licences: no version for the package ${package}")
  endif()
  file(REAL_PATH "${library}" real)
  get_filename_component(name "${real}" NAME)
  file(INSTALL "${text}" DESTINATION "${TOVRALIB_LICENCE_DIR}/${package}")
  string(APPEND listing "${name} ${package} ${version}\n")
  message(STATUS "licence: ${name} (${package} ${version})")
endforeach()
file(WRITE "${TOVRALIB_LICENCE_DIR}/libraries.txt" "${listing}")
