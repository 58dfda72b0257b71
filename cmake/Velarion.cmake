# Warnings as errors on our own code. Four-character type and message codes
# ('SPEE', 'MSGG') are part of the Be API, so multi-character constants are fine.
# Sections are split with "#pragma mark -", which GCC does not know.
function(velarion_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Werror -Wno-multichar -Wno-unknown-pragmas>)
endfunction()

# One GoogleTest executable per folder of tests, each case a CTest test.
# velarion_add_tests(NAME SOURCES FILE... LIBRARIES LIBRARY...
#                    [PRECOMPILED_HEADER_FROM TARGET])
# The tests' units read their common headers from the precompiled header of
# velarion_test_support (tests/support), or of TARGET where their libraries
# bring flags of their own (Qt's -fPIC): GCC uses one only with the
# code-generation flags it was made with.
# Nothing where the tests are not built (VELARION_TESTS).
function(velarion_add_tests name)
  if(NOT VELARION_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(TESTS "" "PRECOMPILED_HEADER_FROM" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT TESTS_PRECOMPILED_HEADER_FROM)
    set(TESTS_PRECOMPILED_HEADER_FROM velarion_test_support)
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${TESTS_SOURCES})
  target_link_libraries(${target} PRIVATE ${TESTS_LIBRARIES} velarion_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  velarion_warnings(${target})
  target_precompile_headers(${target} REUSE_FROM ${TESTS_PRECOMPILED_HEADER_FROM})
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VELARION_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VELARION_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# velarion_runs(TARGET PROGRAM...): TARGET runs these programs (tests, a
# build step), so they are built before TARGET is linked. Not
# add_dependencies: on an executable, that holds back the compiling of every
# unit of TARGET until the program is linked, and the build waits in a chain.
function(velarion_runs target)
  foreach(program ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# A program image is one file with two roles, as on BeOS: run, it runs main;
# loaded with dlopen, it is an add-on. It is linked as a shared object with an
# interpreter and an entry point of its own, then given its resources by the
# resource tool.
set(BE_IMAGE_START ${CMAKE_SOURCE_DIR}/platform/image/ImageStart.S)
set(BE_IMAGE_INTERPRETER "/lib64/ld-linux-x86-64.so.2" CACHE STRING "the dynamic linker that runs program images")

# be_program_image(TARGET RESOURCES DESCRIPTION [RESOURCE_FILES FILE...] SOURCES ... LIBRARIES ...)
# RESOURCE_FILES: the files the description names, so that a change relinks.
function(be_program_image target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    message(FATAL_ERROR "program images have an entry point for x86-64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  cmake_parse_arguments(IMAGE "" "RESOURCES" "SOURCES;LIBRARIES;RESOURCE_FILES" ${ARGN})
  add_library(${target} SHARED ${IMAGE_SOURCES} ${BE_IMAGE_START})
  set_source_files_properties(${BE_IMAGE_START} PROPERTIES
    COMPILE_DEFINITIONS "BE_IMAGE_INTERPRETER=\"${BE_IMAGE_INTERPRETER}\"")
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    LINK_DEPENDS "${IMAGE_RESOURCES};${IMAGE_RESOURCE_FILES}"
    # An install that strips the image appends them again.
    BE_RESOURCES "${IMAGE_RESOURCES}")
  target_link_libraries(${target} PRIVATE ${IMAGE_LIBRARIES})
  target_link_options(${target} PRIVATE -Wl,-e,_be_image_start)
  velarion_warnings(${target})
  if(IMAGE_RESOURCES)
    velarion_runs(${target} beres)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND beres set $<TARGET_FILE:${target}> ${IMAGE_RESOURCES}
      COMMENT "Adding the resources of ${target}")
  endif()
endfunction()
