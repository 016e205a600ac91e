# how every test is told to ctest: its time limit, the host cores it keeps
# busy, and whether its subject is the image under QEMU (docs/testing.md)
include(GoogleTest)

# the limits are nets for a hang, never a test's own wait (the tests wait
# on the line by its silence: tests/common/line_waits.h), so they sit far
# above what a test takes on a busy machine: at least ten times its quiet
# time, and three times its time beside a busy loop a core on a machine
# five times slower than a quiet one
set(VT_CASE_LIMIT 600)      # a case: a boot or two, a program run
set(VT_PROGRAM_LIMIT 1200)  # a program whose cases share one machine, a build

# the properties the options say, in out:
#   PROGRAM   the program's limit rather than a case's
#   CORES N   it keeps N host cores busy (each QEMU spins one while its
#             kernel polls the UART), so that ctest -jN runs no more at once
#   IMAGE     its subject is the image under QEMU, its host code the harness
#             the host-side tests run too: make test-sanitize leaves it out
function(vt_test_properties out)
  cmake_parse_arguments(PARSE_ARGV 1 a "PROGRAM;IMAGE" "CORES" "")
  if(a_PROGRAM)
    set(p TIMEOUT ${VT_PROGRAM_LIMIT})
  else()
    set(p TIMEOUT ${VT_CASE_LIMIT})
  endif()
  if(a_CORES)
    list(APPEND p PROCESSORS ${a_CORES})
  endif()
  if(a_IMAGE)
    list(APPEND p LABELS image)
  endif()
  set(${out} ${p} PARENT_SCOPE)
endfunction()

# a program's GoogleTest cases, each a ctest test of its own, or those
# FILTER matches (--gtest_filter's form); listing them runs the program
# as it is built, which a busy machine may make slow
function(vt_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 a "" "FILTER" "")
  vt_test_properties(p ${a_UNPARSED_ARGUMENTS})
  if(a_FILTER)
    set(filter TEST_FILTER ${a_FILTER})
  endif()
  gtest_discover_tests(${target} ${filter} DISCOVERY_TIMEOUT 120 PROPERTIES ${p})
endfunction()

# one ctest test, its COMMAND (after the options) run whole
function(vt_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 a "" "" "COMMAND")
  vt_test_properties(p ${a_UNPARSED_ARGUMENTS})
  add_test(NAME ${name} COMMAND ${a_COMMAND})
  set_tests_properties(${name} PROPERTIES ${p})
endfunction()
