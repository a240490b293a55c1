# Shared build settings and the small helpers every module list uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# A sanitized debug link of a test program takes a few GiB: with one link per core the kernel
# ended links for lack of memory. Compiles keep every core; links share a smaller pool.
cmake_host_system_information(RESULT ORVAK_MEMORY_MIB QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR ORVAK_LINK_JOBS "${ORVAK_MEMORY_MIB} / 4096")
if(ORVAK_LINK_JOBS LESS 1)
  set(ORVAK_LINK_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS orvak_link=${ORVAK_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK orvak_link)

# The test tree links some eighty sanitized programs with their full debug information: lld
# links them in about a third of the default linker's CPU time (app_test: 61 s against 23 s).
# The application's own tree keeps the default linker.
if(ORVAK_TESTS)
  find_program(ORVAK_LLD ld.lld)
  if(ORVAK_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)

if(ORVAK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' reports and a debugger's backtrace need functions and line tables, not the
  # types and variables of full debug information, which cost compile, assembly and link time
  # (whisper.cpp and ggml, the same 26 files: 554 s of compile steps with -g, 409 s with -g1,
  # on a busy machine). Another CMAKE_<LANG>_FLAGS_DEBUG given at configure time (-g2 to see
  # variables in a debugger) is kept.
  foreach(lang C CXX)
    if(CMAKE_${lang}_FLAGS_DEBUG STREQUAL "-g")
      set(CMAKE_${lang}_FLAGS_DEBUG "-g1")
    endif()
  endforeach()
endif()

# The test programs' own code (cases, fixtures, helpers) is not instrumented: with UBSan a
# sanitized test unit compiles a third slower (mcp_test: 21 s against 16 s), with AddressSanitizer
# a fifth slower again (settings_test and notetaker_test, quiet machine). The code they test,
# the product's modules, is checked by both as before, and the test programs still link both
# runtimes, so every allocation is watched and the leak check runs at exit. (libstdc++ marks
# its containers for AddressSanitizer only on request, so instrumented and plain code can share
# them.) ORVAK_LEAK_CHECK tells the code that no longer sees __SANITIZE_ADDRESS__ that the leak
# checker runs. Used by orvak_test and the test helpers' libraries.
add_library(orvak_test_code INTERFACE)
if(ORVAK_SANITIZE)
  target_compile_options(orvak_test_code INTERFACE -fno-sanitize=undefined,address)
  target_compile_definitions(orvak_test_code INTERFACE ORVAK_LEAK_CHECK=1)
endif()

# Warnings apply to our own targets only, through this interface library.
add_library(orvak_warnings INTERFACE)
target_compile_options(orvak_warnings INTERFACE -Wall -Wextra)
# The test build keeps our own code free of warnings: any warning there fails the build.
# Third-party code does not link orvak_warnings and is not affected.
option(ORVAK_WERROR "Treat warnings in Orvak's own code as errors" ${ORVAK_TESTS})
if(ORVAK_WERROR)
  target_compile_options(orvak_warnings INTERFACE -Werror)
  # GCC 12's optimiser takes a std::variant that a std::optional holds for read before it is set
  # (a message taken off a channel, in a file compiled on its own): that one stays a warning
  # in the optimised trees, where the sanitized tree still checks what is read for real.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(orvak_warnings INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
  endif()
endif()
target_include_directories(orvak_warnings INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/src")

# A sanitized test source spends most of its compile on what every file of its program repeats
# (GoogleTest, the JSON and format libraries, the standard library's templates, each instantiated
# and compiled again), so a test program's sources below the checkout compile as one unit by
# default (settings_test's seven files: 149 s of CPU one by one, 67 s as one unit). A file whose
# names (in its anonymous namespace) or macros (X11's `Status`, `None`, `Bool`) would meet
# another file's is listed ALONE in its orvak_test and compiles on its own. OFF compiles every
# file on its own.
option(ORVAK_UNITY_TESTS "Compile the sources of each test program as one unit" ON)

# orvak_unity_sources(<out-var> <name> <sources...>): the sources of target <name> with those
# below the checkout replaced by one generated file that includes them. It names them relative
# to the checkout (found through the root on the include path), so the generated file is the
# same in every clone and ccache reuses its object across checkouts.
function(orvak_unity_sources out name)
  set(lines "")
  set(kept "")
  set(count 0)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    # Generated sources stay on their own: the target must list them for their rule to run.
    get_source_file_property(generated "${abs}" GENERATED)
    string(FIND "${abs}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(abs MATCHES "\\.cpp$" AND NOT rel MATCHES "^\\.\\." AND NOT generated AND NOT in_build EQUAL 0)
      string(APPEND lines "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
    else()
      list(APPEND kept "${src}")
    endif()
  endforeach()
  if(count LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_unit.cpp")
  # CONFIGURE writes only when the list changed, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT "${unit}" CONTENT "// The sources of ${name}, compiled as one unit.\n${lines}" @ONLY)
  # Outside the main file GCC warns about fixtures in an anonymous namespace, as it would in a
  # header shared between units; here every file is in this one unit alone.
  set_source_files_properties("${unit}" PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${out} "${unit}" ${kept} PARENT_SCOPE)
endfunction()

# The sanitized test tree compiles each module's sources as one unit as well, for the same
# reason (seven modules measured on a busy machine: 636 s of compile steps file by file with
# -g, 359 s as units with -g1). A name of one file's own (its log target kTarget, a helper in its anonymous
# namespace, X11's macros) is seen by the files after it in the unit, where it can clash or,
# worse, hide the name those files meant; such files are listed ALONE in their orvak_module.
# The application's own trees and the Release tree of the benchmarks compile every file on its
# own: there each file still builds alone, and the code measured is the code shipped.
option(ORVAK_UNITY_MODULES "Compile the sources of each module as one unit" ${ORVAK_SANITIZE})

# orvak_unity_alone(<out-var> <who> <sources> <alone>): <sources> with every one of <alone>
# left out of the unit and compiled on its own.
function(orvak_unity_alone out who sources alone)
  set(shared ${sources})
  foreach(src IN LISTS alone)
    if(NOT src IN_LIST sources)
      message(FATAL_ERROR "${who}: ALONE ${src} is not among its SOURCES")
    endif()
  endforeach()
  if(alone)
    list(REMOVE_ITEM shared ${alone})
  endif()
  orvak_unity_sources(unit ${who} ${shared})
  set(${out} ${unit} ${alone} PARENT_SCOPE)
endfunction()

# orvak_module(<target> SOURCES ... [ALONE ...] [PUBLIC ...] [PRIVATE ...])
# A static library for one module folder. Headers are included from the repository root or
# src/, e.g. #include "settings/settings.h" or #include "vocalith/onnx/session.h". PUBLIC lists
# what the module's own headers include (its dependents get it too); PRIVATE what only its
# sources use (still linked into every program that links the module). ALONE names sources
# (also listed in SOURCES) that compile on their own where the module's sources share a unit.
function(orvak_module target)
  cmake_parse_arguments(M "" "" "SOURCES;ALONE;PUBLIC;PRIVATE;DEPS" ${ARGN})
  if(M_DEPS)
    message(FATAL_ERROR "orvak_module(${target}): DEPS is gone; say PUBLIC or PRIVATE")
  endif()
  set(sources ${M_SOURCES})
  if(ORVAK_UNITY_MODULES)
    orvak_unity_alone(sources ${target} "${M_SOURCES}" "${M_ALONE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC orvak_warnings ${M_PUBLIC} PRIVATE ${M_PRIVATE})
endfunction()

# orvak_test(<name> SOURCES ... [ALONE ...] [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...]
#            [UNLOCKED <suite>...] [ENVIRONMENT ...] [CASES <n>] [COST <seconds>])
# One GoogleTest program. Its cases are registered with ctest by test suite (see
# OrvakTestEntries.cmake): one entry per suite, cut into entries of at most CASES cases (default
# 12), so that a sanitized program's start is paid once per entry and not once per case, and a
# long suite still spreads over the cores (a process start of a sanitized program costs some
# 0.45 s of CPU). COST states the seconds its entries took together, measured, so that a fresh
# tree, which has no times of its own yet, starts the long ones first (without it every case
# counts as a second). ALONE names sources (also listed in SOURCES) that compile on their own
# instead of in the program's one unit. RESOURCE_LOCK holds for every entry but those of the
# suites named UNLOCKED: a program whose desktop suites take the x11_input lock lets its suites
# that map no window, move no focus and send no keys run beside the locked ones. A suite left
# out of the list keeps the lock; a listed name that matches no suite shows as a failing entry.
function(orvak_test name)
  if(NOT ORVAK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "CASES;COST" "SOURCES;ALONE;DEPS;LABELS;RESOURCE_LOCK;UNLOCKED;ENVIRONMENT" ${ARGN})
  if(NOT T_CASES)
    set(T_CASES 12)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  find_package(GTest REQUIRED)
  set(sources ${T_SOURCES})
  if(ORVAK_UNITY_TESTS)
    orvak_unity_alone(sources ${name} "${T_SOURCES}" "${T_ALONE}")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orvak_warnings orvak_test_code orvak_test_support orvak_test_seat ${T_DEPS} GTest::gmock
    GTest::gtest_main)
  # A sanitized program that links most modules carries some four million relative relocations
  # (the sanitizers' data about every checked spot): as a position-independent executable, each
  # start spent about half its CPU applying them. Linked at a fixed address, it starts without.
  if(ORVAK_SANITIZE)
    target_link_options(${name} PRIVATE -no-pie)
  endif()

  # The entries are written by a step of their own after the link (not a post-build step of
  # the program), so a change to how they are cut lists the cases again without relinking.
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  add_custom_command(OUTPUT "${entries}"
    COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:${name}> -DNAME=${name}
      -DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -DOUTPUT=${entries} -DCASES=${T_CASES}
      -DCOST=${T_COST} -DTIMEOUT=60 -P "${CMAKE_SOURCE_DIR}/cmake/OrvakTestEntries.cmake"
    DEPENDS ${name} "${CMAKE_SOURCE_DIR}/cmake/OrvakTestEntries.cmake"
    COMMENT "Listing the cases of ${name}"
    VERBATIM)
  add_custom_target(${name}_entries ALL DEPENDS "${entries}")

  # Set after the entries are added, by a file of our own: list-valued properties (several
  # ENVIRONMENT entries) pass through it whole.
  set(env "ORVAK_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ORVAK_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENVIRONMENT})
  set(props "ENVIRONMENT [==[${env}]==]")
  if(T_LABELS)
    string(APPEND props " LABELS [==[${T_LABELS}]==]")
  endif()
  if(T_UNLOCKED AND NOT T_RESOURCE_LOCK)
    message(FATAL_ERROR "orvak_test(${name}): UNLOCKED without RESOURCE_LOCK")
  endif()
  # The locked entries: all of them, less the entries of the UNLOCKED suites (`<name>.<suite>`,
  # or `<name>.<suite>/<n>` for a suite cut into pieces). The x11_input lock is held per seat:
  # each locked entry takes one of the run's X displays (with its audio server and bus) for
  # itself alone, from the seats scripts/test lists in the resource file it gives ctest (see
  # tests/support/test_seat.cpp). Other locks are plain ctest locks.
  set(locks ${T_RESOURCE_LOCK})
  list(REMOVE_ITEM locks x11_input)
  set(hold "")
  if(locks)
    string(APPEND hold " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  if(NOT locks STREQUAL T_RESOURCE_LOCK)
    string(APPEND hold " RESOURCE_GROUPS x11_input:1")
  endif()
  set(lock_script "")
  if(T_RESOURCE_LOCK)
    string(APPEND lock_script "  set(locked \${${name}_TESTS})\n")
    foreach(suite IN LISTS T_UNLOCKED)
      string(APPEND lock_script
        "  set(before \${locked})\n"
        "  list(FILTER locked EXCLUDE REGEX [==[^${name}\\.${suite}(/[0-9]+)?$]==])\n"
        "  if(locked STREQUAL before)\n"
        "    add_test([==[${name}_NO_SUITE_${suite}]==] [==[${name}_NO_SUITE_${suite}]==])\n"
        "  endif()\n")
    endforeach()
    string(APPEND lock_script
      "  if(locked)\n"
      "    set_tests_properties(\${locked} PROPERTIES${hold})\n"
      "  endif()\n")
  endif()
  # A program not built yet shows as one entry that fails, as a missing program should.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${entries}]==])\n"
    "  include([==[${entries}]==])\n"
    "  if(${name}_TESTS)\n"
    "    set_tests_properties(\${${name}_TESTS} PROPERTIES ${props})\n"
    "${lock_script}"
    "  endif()\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Benchmarks are run by hand, not by ctest: a plain build leaves them out (in the sanitized
# test tree they cost about a tenth of a cold build) and `cmake --build <tree> --target
# benchmarks` builds them all.
if(ORVAK_BENCH)
  add_custom_target(benchmarks)
endif()

# orvak_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program, run by hand, built
# by the `benchmarks` target.
function(orvak_bench name)
  if(NOT ORVAK_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${name} PRIVATE orvak_warnings ${B_DEPS} benchmark::benchmark_main)
  add_dependencies(benchmarks ${name})
endfunction()
