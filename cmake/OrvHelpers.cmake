# orv_add_library(<name> [DIRS <dir>...] [SOURCES <file>...] [DEPS <target>...]
#                 [PRIVATE_DEPS <target>...] [EXCLUDE <file>...])
# One static library from every .cpp file directly inside the given folders,
# plus the SOURCES named one by one. DEPS are linked publicly (their headers
# appear in this library's headers), PRIVATE_DEPS only for the implementation.
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT sources)
    # A folder that holds only headers so far still gives a linkable library.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${ORV_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orv_add_test(<name> [DIRS <dir>...] [SOURCES <file>...] DEPS <target>... [EXCLUDE <file>...])
# One GoogleTest executable per tested folder (or per layer, from named
# sources), registered with CTest.
function(orv_add_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;DEPS;EXCLUDE" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orv_test_support GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ORV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
