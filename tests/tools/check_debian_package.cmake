# The Debian package, as apt and lintian see it (cmake -P, run by CTest).
#   -DMODE=version  the package versions of successive releases sort in release order, and a
#                   version or build number that cannot make one stops the configuration
#   -DMODE=package  the package made from this build folder: its version, metadata, files and
#                   lintian's verdict (skipped where the tools that make or check it are missing)
# -DSOURCE_DIR, -DBUILD_DIR: the repository and the build folder; -DWORK: a folder of the test's.

include(${SOURCE_DIR}/cmake/package_version.cmake)

# One quoted message (a semicolon in it stays).
function(fail)
  message(FATAL_ERROR "${ARGV}")
endfunction()

function(skip what)
  # CTest counts the test as skipped on this line.
  message("SKIPPED: ${what}")
endfunction()

find_program(DPKG dpkg)

# -DMODE=refused -DVERSION=... -DBUILD=...: makes the package version of that pair (a child
# process of the version mode, which expects it to stop).
if(MODE STREQUAL "refused")
  tolvex_package_version(made "${VERSION}" "${BUILD}")
  message("made ${made}")
  return()
endif()

if(MODE STREQUAL "version")
  # The release's version, "+", the build number: a "-" would make the build number a Debian
  # revision of a package that has none.
  foreach(case "1.0.0|1|1.0.0+1" "1.2.0|42|1.2.0+42" "1.10.0|121|1.10.0+121" "2.0~rc1|7|2.0~rc1+7")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 version)
    list(GET case 1 build)
    list(GET case 2 wanted)
    tolvex_package_version(made ${version} ${build})
    if(NOT made STREQUAL wanted)
      fail("version ${version} with build ${build} made '${made}', not ${wanted}")
    endif()
  endforeach()
  # A build number that is no whole number from 1, or a version that cannot start a package's
  # version, stops the configuration instead of making a version that sorts wrong.
  foreach(pair "1.0.0|0" "1.0.0|007" "1.0.0|" "1.0.0|12a" "1.0.0|-3" "v1.0.0|12" "|12" "1.0 0|12")
    string(REGEX MATCH "^([^|]*)[|](.*)$" pair "${pair}")
    set(version "${CMAKE_MATCH_1}")
    set(build "${CMAKE_MATCH_2}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=refused "-DVERSION=${version}" "-DBUILD=${build}" -DSOURCE_DIR=${SOURCE_DIR}
                            -P ${CMAKE_CURRENT_LIST_FILE}
                    RESULT_VARIABLE refused OUTPUT_VARIABLE made ERROR_QUIET)
    if(refused EQUAL 0)
      fail("version '${version}' with build '${build}' was taken: ${made}")
    endif()
  endforeach()
  if(NOT DPKG)
    skip("dpkg is not installed, so there is no Debian ordering to check against")
    return()
  endif()
  # Each pair: an earlier release, then the next one (version and build number each).
  set(releases
    "1.0.0 9" "1.0.0 10"
    "1.0.0 41" "1.0.0 42"
    "1.0.0 42" "1.1.0 43"
    "1.9.0 120" "1.10.0 121"
    "1.2.0 7" "2.0.0 8")
  list(LENGTH releases count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET releases ${i} earlier)
    list(GET releases ${j} later)
    separate_arguments(earlier)
    separate_arguments(later)
    tolvex_package_version(older ${earlier})
    tolvex_package_version(newer ${later})
    execute_process(COMMAND ${DPKG} --compare-versions ${older} lt ${newer} RESULT_VARIABLE ordered)
    if(NOT ordered EQUAL 0)
      fail("dpkg does not put ${newer} above ${older}")
    endif()
    # The same build of a release is the same package version.
    execute_process(COMMAND ${DPKG} --compare-versions ${older} eq ${older} RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      fail("dpkg does not see ${older} as itself")
    endif()
  endforeach()
  message("Release versions sort in order: ${releases}")
  return()
endif()

if(NOT MODE STREQUAL "package")
  fail("MODE is version or package")
endif()

find_program(CPACK cpack)
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
find_program(GZIP gzip)
if(NOT CPACK OR NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS OR NOT FILE_PROGRAM OR NOT GZIP)
  skip("making a Debian package needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev), file and gzip")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK}
  RESULT_VARIABLE made OUTPUT_VARIABLE made_output ERROR_VARIABLE made_output)
if(NOT made EQUAL 0)
  fail("cpack failed:\n${made_output}")
endif()
file(GLOB debs ${WORK}/*.deb)
list(LENGTH debs deb_count)
if(NOT deb_count EQUAL 1)
  fail("cpack made ${deb_count} packages: ${debs}")
endif()

# The version: this build's version and build number, as the installation records them.
file(READ ${BUILD_DIR}/version.json record)
string(JSON version GET "${record}" version)
string(JSON build GET "${record}" buildNumber)
set(expected "${version}+${build}")
function(field name out)
  execute_process(COMMAND ${DPKG_DEB} --field ${debs} ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
field(Version package_version)
if(NOT package_version STREQUAL expected)
  fail("the package's version is '${package_version}', not ${expected}")
endif()
# Each release's file has a name of its own.
execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(deb_name ${debs} NAME)
if(NOT deb_name STREQUAL "tolvex_${expected}_${arch}.deb")
  fail("the package's file is ${deb_name}")
endif()

field(Recommends recommends)
if(NOT recommends MATCHES "(^|, )fonts-inter(,|$)")
  fail("fonts-inter is not among the recommended packages: ${recommends}")
endif()

# No maintainer scripts: the private library needs no ldconfig.
execute_process(COMMAND ${DPKG_DEB} --info ${debs} OUTPUT_VARIABLE info)
if(info MATCHES "postinst|postrm|preinst|prerm")
  fail("the package runs maintainer scripts:\n${info}")
endif()

execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${WORK}/root RESULT_VARIABLE extracted)
if(NOT extracted EQUAL 0)
  fail("dpkg-deb cannot unpack ${debs}")
endif()
foreach(path usr/share/doc/tolvex/copyright usr/share/doc/tolvex/changelog.gz usr/share/man/man1/tolvex.1.gz
    usr/bin/tolvex usr/share/tolvex/version.json)
  if(NOT EXISTS ${WORK}/root/${path})
    fail("the package holds no /${path}")
  endif()
endforeach()
execute_process(COMMAND ${GZIP} -dc ${WORK}/root/usr/share/doc/tolvex/changelog.gz OUTPUT_VARIABLE changelog)
string(FIND "${changelog}" "tolvex (${expected}) " entry)
if(NOT entry EQUAL 0)
  fail("the changelog's latest entry is not this package's version:\n${changelog}")
endif()

# Bound at load, as a hardened build is (lintian's hardening-no-bindnow).
find_program(READELF readelf)
if(READELF)
  file(GLOB_RECURSE elves ${WORK}/root/usr/bin/tolvex ${WORK}/root/usr/lib/*.so)
  foreach(elf ${elves})
    execute_process(COMMAND ${READELF} --dynamic ${elf} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "BIND_NOW|FLAGS[^\n]*NOW")
      fail("${elf} is not bound at load")
    endif()
  endforeach()
endif()

# An upgrade, as apt has dpkg make it: the next build's package (one build number on, made by
# cpack as a release makes it) unpacks over this one, dpkg's database then holds the next version
# with each of its files in place, and a purge leaves the owner's data folder alone. dpkg works
# in a root and a database of the test's own: no administrator rights, nothing of the machine
# touched; the libraries the package depends on are not in that database (--force-depends).
math(EXPR next_build "${build} + 1")
set(next "${version}+${next_build}")
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK}/next
    -D CPACK_DEBIAN_PACKAGE_VERSION=${next}
  RESULT_VARIABLE made OUTPUT_VARIABLE made_output ERROR_VARIABLE made_output)
set(next_deb ${WORK}/next/tolvex_${next}_${arch}.deb)
if(NOT made EQUAL 0 OR NOT EXISTS ${next_deb})
  fail("cpack did not make the next build's package ${next_deb}:\n${made_output}")
endif()
set(target ${WORK}/target)
set(admin ${target}/var/lib/dpkg)
set(owner_data ${target}/home/owner/.local/share/Tolvex)
file(MAKE_DIRECTORY ${admin}/info ${admin}/updates ${admin}/triggers ${owner_data})
file(TOUCH ${admin}/status)
file(WRITE ${owner_data}/tolvex.db "a shop's day\n")
function(dpkg_in_target)
  # dpkg looks for the system's tools (ldconfig, start-stop-daemon) on the path even where it
  # runs none, and an ordinary user's path may lack their folders.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=$ENV{PATH}:/usr/local/sbin:/usr/sbin:/sbin" HOME=${WORK}
      ${DPKG} --force-not-root --force-depends --root=${target} --admindir=${admin} --log=${WORK}/dpkg.log ${ARGV}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("dpkg ${ARGV} failed:\n${out}")
  endif()
  set(dpkg_output "${out}" PARENT_SCOPE)
endfunction()
dpkg_in_target(--install ${debs})
dpkg_in_target(--install ${next_deb})
# What dpkg did (the dependencies it was told to pass over left out).
string(REGEX MATCHALL "(Preparing|Unpacking|Setting up)[^\n]*" steps "${dpkg_output}")
list(JOIN steps "\n" steps)
message("dpkg, the next build over this one:\n${steps}")
string(FIND "${dpkg_output}" "Unpacking tolvex (${next}) over (${expected})" upgraded)
if(upgraded EQUAL -1)
  fail("dpkg did not upgrade ${expected} to ${next}")
endif()
dpkg_in_target(--status tolvex)
if(NOT dpkg_output MATCHES "\nStatus: install ok installed\n" OR NOT dpkg_output MATCHES "\nVersion: ([^\n]*)\n"
    OR NOT CMAKE_MATCH_1 STREQUAL next)
  fail("after the upgrade dpkg records:\n${dpkg_output}")
endif()
dpkg_in_target(--listfiles tolvex)
string(REGEX MATCHALL "/usr/[^\n]*" installed "${dpkg_output}")
foreach(path usr/bin/tolvex usr/share/tolvex/version.json usr/share/doc/tolvex/changelog.gz)
  list(FIND installed "/${path}" listed)
  if(listed EQUAL -1 OR NOT EXISTS ${target}/${path})
    fail("after the upgrade /${path} is not installed")
  endif()
endforeach()
dpkg_in_target(--purge tolvex)
file(GLOB_RECURSE left LIST_DIRECTORIES false ${target}/usr/*)
if(left)
  fail("the purge left files behind: ${left}")
endif()
if(NOT EXISTS ${owner_data}/tolvex.db)
  fail("the purge took the owner's data folder")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("lintian is not installed (apt-get install lintian): its checks were skipped")
  return()
endif()
execute_process(COMMAND ${LINTIAN} --display-info --tag-display-limit 0 --fail-on error ${debs}
  RESULT_VARIABLE linted OUTPUT_VARIABLE lint ERROR_VARIABLE lint)
message("lintian:\n${lint}")
if(NOT linted EQUAL 0)
  fail("lintian finds errors in the package")
endif()
foreach(tag no-copyright-file no-changelog maintscript-calls-ldconfig no-manual-page hardening-no-bindnow
    copyright-without-copyright-notice)
  if(lint MATCHES "${tag}")
    fail("lintian still reports ${tag}")
  endif()
endforeach()
