# Run by `cmake -P` after a test program is linked: lists its cases (--gtest_list_tests) and
# writes the ctest entries for them, one entry per test suite, a suite of more than CASES cases
# cut into pieces of at most CASES cases each. Each entry is one run of the program with a
# --gtest_filter, so the cases of a suite share one process start (sanitizer start-up, library
# loading, the leak check at exit) instead of paying it once each.
#
#   -DPROGRAM=<test program> -DNAME=<its target name> -DWORKING_DIR=<dir> -DOUTPUT=<file>
#   -DCASES=<most cases per entry> -DCOST=<seconds of the whole program, 0 when not measured>
#   -DTIMEOUT=<seconds for the listing>
#
# The output sets <NAME>_TESTS to the entries' names for the program's properties file.

foreach(var PROGRAM NAME WORKING_DIR OUTPUT CASES COST TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OrvakTestEntries: ${var} is not set")
  endif()
endforeach()

# A listing runs no test: the leak check at its exit (a scan of the whole heap) is left to the
# entries' runs.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${PROGRAM} failed (${result}):\n${listing}${listing_errors}")
endif()

# Suites in the order the program lists them, each with its cases. Names hold no ';' (C++
# identifiers, '/' and digits), but a parameter comment may: comments are dropped first.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
set(total 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^  ")
    string(STRIP "${line}" case)
    if(suite STREQUAL "" OR case MATCHES "^DISABLED_")
      continue()  # a disabled case runs only when asked for by name
    endif()
    list(APPEND "cases_${suite}" "${case}")
    math(EXPR total "${total} + 1")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

set(script "")
set(names "")
foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  if(count EQUAL 0)
    continue()
  endif()
  # Pieces of near-equal size rather than full ones and a small rest.
  math(EXPR pieces "(${count} + ${CASES} - 1) / ${CASES}")
  math(EXPR per_piece "(${count} + ${pieces} - 1) / ${pieces}")
  set(piece 1)
  set(filter "")
  set(in_piece 0)
  set(index 0)
  foreach(case IN LISTS "cases_${suite}")
    if(pieces EQUAL 1)
      set(filter "${suite}.*")
    else()
      string(APPEND filter "${suite}.${case}:")
    endif()
    math(EXPR in_piece "${in_piece} + 1")
    math(EXPR index "${index} + 1")
    if(in_piece EQUAL per_piece OR index EQUAL count)
      if(pieces EQUAL 1)
        set(entry "${NAME}.${suite}")
      else()
        set(entry "${NAME}.${suite}/${piece}")
        string(REGEX REPLACE ":$" "" filter "${filter}")
      endif()
      string(APPEND script "add_test([==[${entry}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
      set(props "WORKING_DIRECTORY [==[${WORKING_DIR}]==]")
      # A skipped case marks its entry skipped only when it is the entry's one case: in a
      # larger entry the others' results, a failure among them too, must still count.
      if(in_piece EQUAL 1)
        string(APPEND props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
      endif()
      # ctest starts the dearest entries first when it has no times of its own yet (a fresh
      # tree): the program's measured cost shared out by cases, else a second a case.
      if(COST GREATER 0)
        math(EXPR cost "(${COST} * ${in_piece} + ${total} - 1) / ${total}")
      else()
        set(cost ${in_piece})
      endif()
      string(APPEND props " COST ${cost}")
      string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES ${props})\n")
      list(APPEND names "${entry}")
      math(EXPR piece "${piece} + 1")
      set(filter "")
      set(in_piece 0)
    endif()
  endforeach()
endforeach()
string(APPEND script "set(${NAME}_TESTS [==[${names}]==])\n")
file(WRITE "${OUTPUT}" "${script}")
