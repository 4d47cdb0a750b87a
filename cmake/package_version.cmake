# The Debian package's version: the release's version and its build number, as in 1.2.0+42.
# dpkg compares the number after "+" as a number, so a later build of one version sorts above
# an earlier one (43 above 9), and any build of a higher version above every build of a lower
# one: apt sees each release as an upgrade of the one before.
function(tolvex_package_version out version build)
  if(NOT version MATCHES "^[0-9][0-9A-Za-z.~]*$")
    message(FATAL_ERROR "The version '${version}' cannot start a Debian package version")
  endif()
  if(NOT build MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "The build number '${build}' is not a whole number from 1")
  endif()
  set(${out} "${version}+${build}" PARENT_SCOPE)
endfunction()
