# GoogleTest: Debian's sources built with the cross compiler, or an installed
# package on a native Windows build.
if(EXISTS /usr/src/googletest/CMakeLists.txt AND CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Warnings as errors (scripts/check-clang-build.sh) are for our own code.
    set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
else()
    find_package(GTest REQUIRED)
    if(NOT TARGET gtest_main)
        add_library(gtest_main ALIAS GTest::gtest_main)
        add_library(gmock ALIAS GTest::gmock)
    endif()
endif()
include(GoogleTest)

# Tests that use what is global to a Wine prefix: the service's fixed
# endpoint and the endpoint mapper, the service control manager, HKLM values
# (the driver's Sso setting, the simulation's Script and Journal, the WMI
# locator's registration). scripts/test.sh runs them in parallel, each alone
# in a prefix of a pool (scripts/wine-pool.sh): each prefix has a wineserver
# of its own, so endpoints, SCM and registry of its own. CTest hands the
# prefixes out as the resource FP_PREFIX_RESOURCE, through the resource file
# that scripts/test.sh gives it and names in the environment variable
# FP_PREFIX_POOL_ENV; build/wine-run runs a test's programs in the prefix the
# test was given. A CTest run without the pool (a bare ctest beside
# scripts/run.sh) runs them one at a time in the build's own prefix, under
# the lock FP_BUILD_PREFIX_LOCK, which a test that must use the build's
# prefix itself (scripts/run.sh's) takes as well (the names:
# cmake/FpPrefixPool.cmake).

# CTest code for the test file: every test named in the CTest list variable
# ${tests} takes a prefix of the pool, or the build prefix's lock without one.
# It runs when CTest starts, after the tests are known (discovered tests
# included), which is when the pool is known too.
function(fp_prefix_code out tests)
    set(${out}
        "if(DEFINED ENV{${FP_PREFIX_POOL_ENV}})\n"
        "  set(fp_prefix_property RESOURCE_GROUPS ${FP_PREFIX_RESOURCE}:1)\n"
        "else()\n"
        "  set(fp_prefix_property RESOURCE_LOCK ${FP_BUILD_PREFIX_LOCK})\n"
        "endif()\n"
        "foreach(test IN LISTS ${tests})\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES \${fp_prefix_property})\n"
        "endforeach()\n")
    string(JOIN "" code ${${out}})
    set(${out} "${code}" PARENT_SCOPE)
endfunction()

# fp_add_gtest(NAME SOURCES ... [LIBS ...] [PROPERTIES ...] [TAKES_A_PREFIX])
# A GoogleTest program run under the build's emulator. Its tests are
# discovered when CTest starts; the first start of a new Wine prefix takes a
# while, hence the generous discovery timeout. A case of a table is named
# by the table (its name generator), never by a printed parameter, so that
# names stay short and the same from build to build. TAKES_A_PREFIX: every
# test of the program uses what is global to a Wine prefix (above).
function(fp_add_gtest name)
    cmake_parse_arguments(ARG "TAKES_A_PREFIX" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        PROPERTIES ${ARG_PROPERTIES})
    if(ARG_TAKES_A_PREFIX)
        fp_prefix_code(code ${name}_TESTS)
        set(prefix_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_prefix.cmake)
        file(WRITE ${prefix_file} "${code}")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${prefix_file})
    endif()
endfunction()

# The words of the list variable ${list}, each bracket-quoted after a space,
# for CTest code written to a file.
function(fp_bracket_words out list)
    set(words "")
    foreach(word IN LISTS ${list})
        string(APPEND words " [==[${word}]==]")
    endforeach()
    set(${out} "${words}" PARENT_SCOPE)
endfunction()

# fp_add_prefix_test(NAME COMMAND ... [PROPERTIES ...]): a test that is not a
# GoogleTest program and takes a prefix (above). It is declared in CTest's
# own code, as the discovered tests are, so that the prefix is given after
# the test exists.
function(fp_add_prefix_test name)
    cmake_parse_arguments(ARG "" "" "COMMAND;PROPERTIES" ${ARGN})
    fp_bracket_words(words ARG_COMMAND)
    fp_bracket_words(properties ARG_PROPERTIES)
    fp_prefix_code(code ${name}_TESTS)
    set(test_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_test.cmake)
    file(WRITE ${test_file}
        "add_test([==[${name}]==]${words})\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${properties})\n"
        "set(${name}_TESTS [==[${name}]==])\n"
        "${code}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${test_file})
endfunction()
