# Helpers shared by the source and test trees: every module is one static library made of the
# .cpp files of its folder, and every module's tests are one executable labelled by the module.

# quarrytide_module(NAME DIR [LIBS ...]): a static library of DIR/*.cpp, or an interface library
# while the folder has no source yet, so that dependants can name it from the start.
function(quarrytide_module name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# quarrytide_test_build(TARGET [SEPARATE FILE...]): a test executable's sources compiled a few to
# a file (a unity build), which parses GoogleTest and the shared headers and instantiates the
# templates they share once for the few. Names at namespace scope (anonymous namespaces included)
# must therefore differ between the test files of one executable; the FILEs named after SEPARATE
# (paths of existing sources) keep helpers of the same name as another file's and are compiled alone.
# -DQUARRYTIDE_UNITY_TESTS=OFF compiles every file alone.
option(QUARRYTIDE_UNITY_TESTS "Compile the test sources of an executable a few to a file" ON)
set(QUARRYTIDE_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one file (0: all)")
function(quarrytide_test_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SEPARATE")
  if(NOT QUARRYTIDE_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARRYTIDE_TEST_UNITY_BATCH})
  if(arg_SEPARATE)
    set_source_files_properties(${arg_SEPARATE} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# quarrytide_module_tests(LABEL DIR [LIBS ...]): one GoogleTest executable of DIR/*_test.cpp,
# registered with CTest under LABEL. Nothing is made while the folder holds no test.
function(quarrytide_module_tests label dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  set(target "${label}_tests")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  quarrytide_test_build(${target})
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# quarrytide_embed(OUTPUT VARIABLE FILE...): a generated header that holds each FILE's bytes as
# an array, with a table of (name, bytes) pairs named VARIABLE. Names are the paths relative to
# BASE_DIR. Exactly one .cpp includes the header, so a change rebuilds one file.
function(quarrytide_embed output variable base_dir)
  set(files ${ARGN})
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DOUTPUT=${output} -DVARIABLE=${variable} -DBASE_DIR=${base_dir}
            "-DFILES=${files}" -P "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    VERBATIM)
endfunction()

# quarrytide_fuzz_instrumentation(OPTION): instruments the current folder and those below it for
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer; OPTION names the option that
# asked, for the message when the compiler is not clang.
macro(quarrytide_fuzz_instrumentation option)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "${option} needs clang (CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Line tables only: a crash's frames still name file and line, for a sixth less compile time.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    # These clang releases implement what libstdc++'s <expected> needs but announce an older
    # concepts level, which hides std::expected; announce the level they implement.
    add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
endmacro()
