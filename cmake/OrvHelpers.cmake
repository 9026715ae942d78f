# orv_add_library(<name> FOLDER <dir> [DEPS <target>...] [PRIVATE_DEPS <target>...] [NO_UNITY])
# One static library from every .cpp file in <dir> and its subfolders (a folder
# of headers only gives an interface library).
#
# Headers are included as "<folder name>/<file>". Each library gets an include
# root of its own, build/include/<name>/, holding a single link named after its
# folder: a library sees the headers of its own folder and of the libraries it
# links (DEPS are public: their headers appear in this library's headers;
# PRIVATE_DEPS serve the implementation only), and nothing else, so an include
# of a library above it fails to compile.
#
# Unity builds (ORV_UNITY_BUILD) compile a library's files a few at a time in one
# translation unit: names in anonymous namespaces must then differ between the files
# of a library. NO_UNITY keeps one translation unit per file.
function(orv_add_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "FOLDER" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_FOLDER)
    message(FATAL_ERROR "orv_add_library(${name}): FOLDER is required")
  endif()
  get_filename_component(folder ${ARG_FOLDER} ABSOLUTE)
  get_filename_component(folder_name ${folder} NAME)
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_root})
  file(CREATE_LINK ${folder} ${include_root}/${folder_name} SYMBOLIC)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(ARG_NO_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orv_add_test(<name> FOLDER <dir> [DEPS <target>...] [NO_UNITY])
# One GoogleTest executable from every .cpp file in a tested folder (subfolders
# included, except child/, which holds helper programs), registered with CTest.
function(orv_add_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "FOLDER" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/child/[^/]*$")
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orv_test_support GTest::gmock_main)
  orv_test_code(${name})
  if(ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ORV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Test code builds fast: no optimisation (the libraries under test keep theirs),
# line tables only, and the precompiled header of the test support library
# (GoogleTest, GoogleMock, jsoncpp, the standard library). NO_PCH for helper
# programs that do not use GoogleTest.
function(orv_test_code target)
  cmake_parse_arguments(ARG "NO_PCH" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -O0 -g1)
  if(NOT ARG_NO_PCH AND NOT target STREQUAL "orv_test_support")
    target_precompile_headers(${target} REUSE_FROM orv_test_support)
  endif()
endfunction()
