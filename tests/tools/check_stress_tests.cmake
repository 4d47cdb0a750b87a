# Runs tools/stress_tests.sh on a build folder of two stand-in tests, one passing and one that
# fails after printing a long backtrace, and checks that every run happens and the summary is
# printed, with each failure's output cut short.
#   cmake -DSOURCE_DIR=<repository> -DWORK=<folder of its own> -P check_stress_tests.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/build)
# A ctest build folder needs only its test file.
file(WRITE ${WORK}/build/CTestTestfile.cmake [=[
add_test(quiet_pass "/bin/sh" "-c" "echo fine")
add_test(loud_failure "/bin/sh" "-c" "echo 'QDEBUG : a debug line'; seq -f 'frame %g of a long backtrace' 20000; exit 1")
]=])

execute_process(
  COMMAND bash ${SOURCE_DIR}/tools/stress_tests.sh --build ${WORK}/build --load 0 --jobs 1 --out ${WORK}/logs 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(failures "")
function(expect_text text what)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()
if(NOT rc EQUAL 1)
  string(APPEND failures "\n  exits with 1 when a run failed (it exited with ${rc})")
endif()
foreach(run 1 2)
  expect_text("run ${run}: FAILED loud_failure " "run ${run} reports the failing test")
  if(NOT EXISTS ${WORK}/logs/run-${run}.log)
    string(APPEND failures "\n  run ${run} keeps its log")
  endif()
endforeach()
expect_text("==== summary (2 runs" "prints its summary")
expect_text("0 of 2 runs passed" "counts the runs that passed")
# The failure's output on the screen: cut at 200 lines (its result line among them), debug
# lines left out.
string(REGEX MATCHALL "frame [0-9]+ of a long backtrace" frames "${out}")
list(LENGTH frames shown)
if(NOT shown EQUAL 398)
  string(APPEND failures "\n  shows 199 lines of the backtrace in each run (${shown} in all)")
endif()
expect_text("more lines in the log" "says that the output was cut")
string(FIND "${out}" "QDEBUG" at)
if(NOT at EQUAL -1)
  string(APPEND failures "\n  leaves the debug lines out")
endif()

if(failures)
  message(FATAL_ERROR "stress_tests.sh:${failures}\nIts output:\n${out}\n${err}")
endif()
