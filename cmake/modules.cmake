# Helpers shared by the source and test trees: every module is one static library made of the
# .cpp files of its folder, and every module's tests are one executable labelled by the module.
# Both are unity builds (quarrytide_unity_build below).

# quarrytide_module(NAME DIR [LIBS ...]): a static library of DIR/*.cpp, or an interface library
# while the folder has no source yet, so that dependants can name it from the start.
function(quarrytide_module name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    quarrytide_unity_build(${name})
    # GCC warns of a class with a member of an anonymous namespace's type when the class is
    # defined outside the main file, as a header's class would be; a unity build includes every
    # source, so a source's own class holding its own helper type is reported too.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# quarrytide_unity_build(TARGET [SEPARATE FILE...]): a library's or test executable's sources
# compiled a few to a file (a unity build), which parses the shared headers (the standard library,
# nlohmann/json, fmt, GoogleTest) and instantiates the templates they share once for the few. Names
# at namespace scope (anonymous namespaces included) must therefore differ between the files of one
# target; the FILEs named after SEPARATE (paths of existing sources) keep names of another file's
# and are compiled alone. -DQUARRYTIDE_UNITY=OFF compiles every file alone.
#
# The combined files are written here rather than by CMake's own UNITY_BUILD, whose files include
# each source by its absolute path: a clone in another folder would then hash different files and
# miss the shared compiler cache. Ours name each source relative to the top source folder, which
# the target gets as an include folder, so every clone writes the same bytes. A target may be named
# more than once (its SEPARATE files added later); its files are written once, at the end of the
# folder that named it.
option(QUARRYTIDE_UNITY "Compile the sources of a library or test executable a few to a file" ON)
set(QUARRYTIDE_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one file (0: all)")
function(quarrytide_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SEPARATE")
  if(NOT QUARRYTIDE_UNITY)
    return()
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(file IN LISTS arg_SEPARATE)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${target_dir}")
    set_property(TARGET ${target} APPEND PROPERTY QUARRYTIDE_UNITY_SEPARATE "${file}")
  endforeach()
  get_target_property(deferred ${target} QUARRYTIDE_UNITY_DEFERRED)
  if(NOT deferred)
    set_property(TARGET ${target} PROPERTY QUARRYTIDE_UNITY_DEFERRED ON)
    # A deferred call's arguments are read when it runs, so the name is written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quarrytide_write_unity_files [[${target}]])")
  endif()
endfunction()

# quarrytide_write_unity_files(TARGET): replaces TARGET's top-folder .cpp sources (but its
# SEPARATE ones) by files that include them QUARRYTIDE_UNITY_BATCH at a time, in their order.
function(quarrytide_write_unity_files target)
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(separate ${target} QUARRYTIDE_UNITY_SEPARATE)
  set(batch "")
  set(count 0)
  set(index 0)
  set(unity_sources "")
  set(combined "")
  set(kept "")
  foreach(entry IN LISTS sources)
    get_filename_component(source "${entry}" ABSOLUTE BASE_DIR "${target_dir}")
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
    # Generated sources (the program's version among them, which a test replaces by its own
    # object) stay files of their own.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" generated)
    if(NOT source MATCHES "\\.cpp$" OR relative MATCHES "^\\.\\." OR generated OR source IN_LIST separate)
      list(APPEND kept "${entry}")
      continue()
    endif()
    list(APPEND combined "${source}")
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(QUARRYTIDE_UNITY_BATCH GREATER 0 AND count EQUAL QUARRYTIDE_UNITY_BATCH)
      set(unity_file "${binary_dir}/${target}_unity/unity_${index}.cpp")
      file(CONFIGURE OUTPUT "${unity_file}" CONTENT "${batch}" @ONLY)
      list(APPEND unity_sources "${unity_file}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    set(unity_file "${binary_dir}/${target}_unity/unity_${index}.cpp")
    file(CONFIGURE OUTPUT "${unity_file}" CONTENT "${batch}" @ONLY)
    list(APPEND unity_sources "${unity_file}")
  endif()
  if(combined)
    # The combined sources leave the target's list rather than being marked as headers: a source
    # property holds for every target of the folder, and the request fuzzer compiles some of the
    # web library's sources itself.
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${unity_sources})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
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
  quarrytide_unity_build(${target})
  quarrytide_test_code(${target})
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# quarrytide_test_code(TARGET): TARGET's own sources (a test executable's) are compiled without
# optimisation. The libraries it tests keep the build's level, so the tests still test the code
# that ships; the tests' own code, most of what a build compiles, then compiles in two thirds of
# the time, and in less than half under the sanitizers. The test helpers' libraries keep the
# build's level too, as the benchmarks measure against them.
function(quarrytide_test_code target)
  target_compile_options(${target} PRIVATE -O0)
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
# asked, for the message when the compiler is not clang. In the sanitizer build, which has the
# sanitizers everywhere already and runs its fuzz targets over their seeds only, the coverage that
# guides fuzzing is left to the fuzz targets' own sources (quarrytide_fuzz_target): it costs a fifth
# more compile time wherever it is.
macro(quarrytide_fuzz_instrumentation option)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "${option} needs clang (CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  if(NOT QUARRYTIDE_SANITIZE)
    # Line tables only: a crash's frames still name file and line, for a sixth less compile time.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

# quarrytide_fuzz_target(TARGET): TARGET is a libFuzzer program: its sources instrumented for the
# fuzzer's coverage, libFuzzer's main linked in.
function(quarrytide_fuzz_target target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()
