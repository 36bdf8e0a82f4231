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

# fp_add_gtest(NAME SOURCES ... [LIBS ...] [PROPERTIES ...] [RESOURCE_LOCKS ...])
# A GoogleTest program run under the build's emulator. Its tests are
# discovered when CTest starts; the first start of a new Wine prefix takes a
# while, hence the generous discovery timeout. A case of a table is named
# by the table (its name generator), never by a printed parameter, so that
# names stay short and the same from build to build. RESOURCE_LOCKS gives
# every test of the program all the locks named.
function(fp_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES;RESOURCE_LOCKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        PROPERTIES ${ARG_PROPERTIES})
    if(ARG_RESOURCE_LOCKS)
        # PROPERTIES reach the discovered tests as one flat list, which would
        # split a list of locks; these are set once the tests are known.
        set(locks_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_resource_locks.cmake)
        file(WRITE ${locks_file}
            "foreach(test IN LISTS ${name}_TESTS)\n"
            "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${ARG_RESOURCE_LOCKS}\")\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks_file})
    endif()
endfunction()
