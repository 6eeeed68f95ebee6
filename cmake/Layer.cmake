# One static library per layer folder: every .cpp under src/ (recursively) is
# compiled in; every *_test.cpp under tests/ goes into one GoogleTest binary.
# New files need no CMake edit.
function(rerazuder_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${RERAZUDER_LIBRARY_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    # A folder whose code has not landed yet still links for its dependants.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  # A layer's test support (tests/support/): scratch directories, fixtures
  # and goldens, built on the support of the layers beneath and offered to
  # the tests of this layer, of the layers above and to bench/.
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(support)
    add_library(${name}_test_support STATIC ${support})
    target_compile_options(${name}_test_support PRIVATE ${RERAZUDER_LIBRARY_WARNINGS})
    target_compile_definitions(${name}_test_support PRIVATE
      RERAZUDER_LAYER_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    set(support_scope PUBLIC)
  else()
    add_library(${name}_test_support INTERFACE)
    set(support_scope INTERFACE)
  endif()
  target_link_libraries(${name}_test_support ${support_scope} ${name} GTest::gtest)
  foreach(dep ${L_DEPS})
    if(TARGET ${dep}_test_support)
      target_link_libraries(${name}_test_support ${support_scope} ${dep}_test_support)
    endif()
  endforeach()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_link_libraries(${name}_tests PRIVATE ${name}_test_support)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "RERAZUDER_TEST_BINARY=$<TARGET_FILE:${name}_tests>")
  endif()
endfunction()
