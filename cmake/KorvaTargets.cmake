# Shared target helpers. Each layer is a static library made of every source in
# its folder tree, so adding a file needs no CMake edit.

function(korva_warnings target)
  # g++ 12 reports asio's coroutine frame deallocation as a mismatched
  # new/delete at -O2; it is a known false positive.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
    -Wno-mismatched-new-delete)
  # Errors only where the compiler is the one we test with: another
  # compiler's new warnings must not break a user's build.
  if(KORVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sources share their heavy headers (Asio, Beast, GoogleTest, Qt): eight
# compiled as one unit cost about half as much as eight units. Their helpers
# in anonymous namespaces then meet in one unit, which g++ would report as
# types without linkage in a header. korva_unity(target SWITCH) batches a
# target's sources when the option SWITCH is on.
option(KORVA_UNITY_TESTS "Compile test sources in batches of eight" ON)
option(KORVA_UNITY_LIBS "Compile library sources in batches of eight" ON)
function(korva_unity target switch)
  if(${switch})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVA_UNITY_TARGETS ${target})
endfunction()

# The test unity_names: no two sources of one batched target define the same
# name with internal linkage, whichever batches they fall in (see
# tests/unity_names/unity_names.awk); unity_names.self_check shows the scan
# finds such names. Call it once every target is defined.
function(korva_unity_names_test)
  get_property(targets GLOBAL PROPERTY KORVA_UNITY_TARGETS)
  set(list "")
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(s IN LISTS srcs)
      if(NOT s MATCHES "\\.cpp$" OR s MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      get_source_file_property(alone ${path} TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
      # Generated sources (the QML compiler's, moc's) are left out.
      if(alone OR NOT path MATCHES "^${PROJECT_SOURCE_DIR}/(src|tests|servers|bench|ui)/" OR NOT EXISTS ${path})
        continue()
      endif()
      string(APPEND list "${t}\t${path}\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity_sources.txt "${list}")
  set(dir ${PROJECT_SOURCE_DIR}/tests/unity_names)
  add_test(NAME unity_names
    COMMAND awk -v root=${PROJECT_SOURCE_DIR}/ -f ${dir}/unity_names.awk
      ${CMAKE_BINARY_DIR}/unity_sources.txt)
  add_test(NAME unity_names.self_check
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${CMAKE_BINARY_DIR}/unity_names_fixture.txt
      -P ${dir}/self_check.cmake)
  set_tests_properties(unity_names unity_names.self_check PROPERTIES TIMEOUT 120 LABELS unity_names)
endfunction()

# The test layers: every #include between folders of src/desktop, and between
# folders of src/engine, goes down that tree's order written in
# docs/ARCHITECTURE.md, or is a known exception listed in
# tests/layers/known_back_edges.txt (see tests/layers/layers.awk);
# layers.self_check shows the scan names the file and line of one that does not.
function(korva_layers_test)
  set(files)
  foreach(tree desktop engine)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${tree}/*.cpp
      ${PROJECT_SOURCE_DIR}/src/${tree}/*.hpp)
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  list(JOIN files "\n" list)
  file(WRITE ${CMAKE_BINARY_DIR}/layers_files.txt "${list}\n")
  set(dir ${PROJECT_SOURCE_DIR}/tests/layers)
  add_test(NAME layers
    COMMAND awk -v root=${PROJECT_SOURCE_DIR}/src/ -f ${dir}/layers.awk
      ${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md ${dir}/known_back_edges.txt
      ${CMAKE_BINARY_DIR}/layers_files.txt)
  add_test(NAME layers.self_check
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${CMAKE_BINARY_DIR}/layers_fixture.txt
      -P ${dir}/self_check.cmake)
  set_tests_properties(layers layers.self_check PROPERTIES TIMEOUT 120 LABELS layers)
endfunction()

# korva_compile_alone(NAME DIRS dir... [EXCLUDE dir...] DEPS targets...):
# every header and source under DIRS (below src/) compiled on its own without
# making code (-fsyntax-only), with the flags of DEPS; a header through a
# source that includes only it. Sources compile eight to a unit, so a file
# that misses an include still builds when another file of its unit brings
# it; this finds it. Nothing builds NAME by default; the target compile_alone
# builds them all (CI does).
function(korva_compile_alone name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${d}/*.hpp
      ${PROJECT_SOURCE_DIR}/src/${d}/*.cpp)
    foreach(f IN LISTS found)
      cmake_path(RELATIVE_PATH f BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src OUTPUT_VARIABLE rel)
      set(skip FALSE)
      foreach(x IN LISTS ARG_EXCLUDE)
        if(rel MATCHES "^${x}/")
          set(skip TRUE)
        endif()
      endforeach()
      if(skip)
        continue()
      endif()
      if(f MATCHES "\\.cpp$")
        list(APPEND srcs ${f})
      else()
        set(stub ${CMAKE_BINARY_DIR}/compile_alone/${rel}.cpp)
        file(CONFIGURE OUTPUT ${stub} CONTENT "#include \"${rel}\"\n" @ONLY)
        list(APPEND srcs ${stub})
      endif()
    endforeach()
  endforeach()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  korva_warnings(${name})
  target_compile_options(${name} PRIVATE -fsyntax-only)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
  if(NOT TARGET compile_alone)
    add_custom_target(compile_alone)
  endif()
  add_dependencies(compile_alone ${name})
endfunction()

# Test code is built to build quickly: the product code it exercises comes from
# the libraries, compiled as the build type says. -Og compiles about a third
# faster than -O2 and keeps the warnings. korva_test_code(target) also batches
# the target's sources.
function(korva_test_code target)
  korva_warnings(${target})
  korva_unity(${target} KORVA_UNITY_TESTS)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# korva_library(NAME DIRS dir... [EXCLUDE dir...] DEPS targets...): EXCLUDE
# leaves out folders inside DIRS that another library builds.
function(korva_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(d IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${d}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    korva_warnings(${name})
    korva_unity(${name} KORVA_UNITY_LIBS)
  else()
    # A layer with no sources yet still carries its include path and dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every test runs as a user of its own (own HOME, XDG folders, temporary
# folder, no session bus) and fails when it leaves a process running or writes
# into that HOME. The network launchers below run their tests inside it.
set(KORVA_TEST_SANDBOX ${PROJECT_SOURCE_DIR}/tests/support/test-sandbox)
# Every test binary runs in a network namespace that has only loopback: an
# endpoint binds to a loopback address yet still asks the default gateway for
# a port mapping, and tests never send beyond this machine.
set(KORVA_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/support/loopback-netns)

# korva_test(NAME DIRS dir... DEPS targets... [LAUNCHER program] [FILTER expr]):
# one GoogleTest binary per layer; LAUNCHER (default: the loopback-only one)
# wraps both test discovery and every test run; FILTER (a --gtest_filter)
# leaves out tests that run under a launcher of their own.
function(korva_test name)
  cmake_parse_arguments(ARG "" "LAUNCHER;FILTER" "DIRS;DEPS" ${ARGN})
  if(NOT ARG_LAUNCHER)
    set(ARG_LAUNCHER ${KORVA_TEST_LAUNCHER})
  endif()
  set(srcs)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*_test.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korva_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  korva_test_code(${name})
  if(ARG_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_LAUNCHER})
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
