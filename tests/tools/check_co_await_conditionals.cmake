# Runs tools/co_await_conditionals on planted examples, each a coroutine of one statement, and
# checks which it refuses; then on the project's own sources, which must hold none.
#   cmake -DCHECKER=<co_await_conditionals> -DSOURCE_DIR=<repository> -DWORK=<folder> -P check_co_await_conditionals.cmake
set(failures "")
set(case 0)
function(check_case expect statement)
  math(EXPR n "${case} + 1")
  set(case ${n} PARENT_SCOPE)
  set(file ${WORK}/case_${n}.cpp)
  file(WRITE ${file} "QCoro::Task<> run()\n{\n    ${statement}\n}\n")
  execute_process(COMMAND ${CHECKER} ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if((expect STREQUAL "clean" AND NOT rc EQUAL 0) OR (expect STREQUAL "refused" AND NOT rc EQUAL 1))
    set(failures "${failures}\n  expected ${expect}, the checker answered ${rc}: ${statement}\n${err}" PARENT_SCOPE)
  endif()
endfunction()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The shape that corrupts the heap, and its relatives: in a call's arguments, a braced value, a
# template's call, a parenthesised operand, a subscript, a chain over several lines.
check_case(refused "co_await save(cond ? Bill() : std::move(bill));")
check_case(refused "co_await db.doc(path).set(Map{{\"paid\", credit ? 0 : total}});")
check_case(refused "co_await store->write<Bill>(id, fresh ? Bill() : old);")
check_case(refused "co_await (fast ? quick() : slow());")
check_case(refused "auto row = co_await rows[first ? 0 : 1];")
check_case(refused "co_return co_await std::move(task)\n        .then(next,\n              late ? later() : now());")
check_case(refused "co_await wait(a < b, c > d ? Bill() : bill);")
# Named first, as the rule asks; a conditional on the answer; one in a lambda's body or in text.
check_case(clean "Bill chosen = cond ? Bill() : std::move(bill);\n    co_await save(std::move(chosen));")
check_case(clean "const int sold = co_await count() ? 1 : 0;")
check_case(clean "total += co_await std::move(billed) ? 1 : 0;")
check_case(clean "co_await run([&] { return paid ? total : 0; });")
check_case(clean "co_await run([&]() mutable { return paid ? total : 0; }, other);")
check_case(clean "co_await log(\"paid ? total : 0\"); // co_await save(cond ? a : b);")

execute_process(COMMAND ${CHECKER} ${SOURCE_DIR}/src ${SOURCE_DIR}/tests ${SOURCE_DIR}/bench
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND failures "\n  the project's sources hold co_await operands with a conditional (name the value first, "
    "docs/developers.md):\n${err}")
endif()

if(failures)
  message(FATAL_ERROR "co_await_conditionals:${failures}")
endif()
