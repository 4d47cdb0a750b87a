# Unity (jumbo) builds: a target's .cpp files are compiled in batches, each batch one translation
# unit, so the Qt, QCoro and standard headers are parsed and their templates instantiated once
# per batch instead of once per file. Off for a fast edit-compile loop on a few files:
#   cmake -B build -DTOLVEX_UNITY_BUILD=OFF
option(TOLVEX_UNITY_BUILD "Compile the library and the tests in unity batches" ON)
set(TOLVEX_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of the library")

# Files of one batch share their anonymous namespaces, so a file-local name must not repeat
# across files. The check runs before the target compiles, in every build (unity or not), and
# names every clash at once, whichever batches the files fall into.
add_executable(tolvex_file_local_names ${CMAKE_SOURCE_DIR}/tools/file_local_names.cpp)
set_target_properties(tolvex_file_local_names PROPERTIES AUTOMOC OFF AUTORCC OFF UNITY_BUILD OFF)
target_compile_options(tolvex_file_local_names PRIVATE ${TOLVEX_WARNINGS})

# tolvex_unity_build(<target> [BATCH_SIZE <n>] <sources>...)
function(tolvex_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 unity "" "BATCH_SIZE" "")
  set(sources ${unity_UNPARSED_ARGUMENTS})
  if(NOT unity_BATCH_SIZE)
    set(unity_BATCH_SIZE ${TOLVEX_UNITY_BATCH_SIZE})
  endif()
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  list(JOIN sources "\n" text)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_file_local_names.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND tolvex_file_local_names ${list_file}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS tolvex_file_local_names ${list_file} ${sources}
    COMMENT "Checking that file-local names of ${target} do not repeat across files"
    VERBATIM)
  add_custom_target(${target}_file_local_names DEPENDS ${stamp})
  add_dependencies(${target} ${target}_file_local_names)
  if(TOLVEX_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${unity_BATCH_SIZE})
    # A batch includes its .cpp files like headers, so g++ takes a coroutine frame holding a
    # file-local type for a header type leaking it; the files are not headers.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
