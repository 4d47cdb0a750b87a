# Runs tools/file_local_names on small sets of sources and checks which it refuses.
#   cmake -DCHECKER=<file_local_names> -DWORK=<empty folder> -P check_file_local_names.cmake
# Each case: two files, a.cpp and b.cpp, and whether the pair may share a unity batch.
set(failures 0)
function(check_case name expect a b)
  set(dir ${WORK}/${name})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/a.cpp "${a}\n")
  file(WRITE ${dir}/b.cpp "${b}\n")
  file(WRITE ${dir}/list.txt "${dir}/a.cpp\n${dir}/b.cpp\n")
  execute_process(COMMAND ${CHECKER} ${dir}/list.txt RESULT_VARIABLE rc ERROR_VARIABLE err)
  if((expect STREQUAL "clean" AND NOT rc EQUAL 0) OR (expect STREQUAL "refused" AND NOT rc EQUAL 1))
    message(SEND_ERROR "${name}: expected ${expect}, checker answered ${rc}:\n${err}")
  endif()
endfunction()

# The test files' own directive: a name kept in the project namespace of one file and at file
# scope in the other are one name for every file after the directive.
check_case(directive_merges_namespaces refused
  "using namespace tolvex;\nnamespace { const int kNow = 1; }"
  "namespace tolvex { namespace { const int kNow = 2; } }")
check_case(directive_of_nested_namespace refused
  "using namespace tolvex::docdb;\nnamespace { struct Fixture {}; }"
  "namespace tolvex::docdb { namespace { struct Fixture {}; } }")
check_case(directive_with_distinct_names clean
  "using namespace tolvex;\nnamespace { const int kA = 1; struct AFixture {}; }"
  "using namespace tolvex;\nnamespace { const int kB = 2; struct BFixture {}; }")
check_case(directive_of_another_library refused
  "using namespace std;"
  "namespace { const int kB = 2; }")
# A default argument, `= {}` included, must not hide the declarations after the function.
check_case(after_default_arguments refused
  "namespace {\nint first(int a = 1, QString b = {}) { return a; }\nvoid saveShot() {}\n}"
  "namespace {\nvoid saveShot() {}\n}")
