# Warnings as errors on our own code. Four-character type and message codes
# ('SPEE', 'MSGG') are part of the Be API, so multi-character constants are fine.
# Sections are split with "#pragma mark -", which GCC does not know.
function(velarion_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Werror -Wno-multichar -Wno-unknown-pragmas>)
endfunction()

# One GoogleTest executable per folder of *_test.cpp files, each case a CTest test.
function(velarion_add_tests name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} velarion_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  velarion_warnings(${target})
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VELARION_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VELARION_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
