# Test helpers.
#
#   kestrin_add_test(<name> SOURCES <files...> [LIBS <libs...>] [GUI | OWN_DISPLAY]
#                    [LABELS <labels...>] [COST <seconds>])
#       A GoogleTest program; every test case becomes a CTest test.  Each case
#       runs with LC_ALL=C and a fresh temporary HOME.  GUI tests also get the
#       DISPLAY of the private Xvfb that the "xserver" fixture starts; with
#       OWN_DISPLAY each case gets an Xvfb of its own (for cases that own X
#       selections, which cases running at the same time must not share);
#       other tests run without DISPLAY.  COST is about how long one case
#       takes: CTest starts the costliest cases first, so that the slowest
#       do not run alone at the end of a parallel run.

find_package(GTest REQUIRED)

# The test programs' own code is compiled for a quick build (-Og keeps it
# debuggable); the libraries under test keep the tree's optimisation.
set(KESTRIN_TEST_COMPILE_OPTIONS)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(KESTRIN_TEST_COMPILE_OPTIONS -Og)
endif()
include(GoogleTest)

set(KESTRIN_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/test-env)
set(KESTRIN_XVFB_STATE ${PROJECT_BINARY_DIR}/xvfb-fixture)

add_test(NAME xserver.start
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture start ${KESTRIN_XVFB_STATE})
add_test(NAME xserver.stop
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture stop ${KESTRIN_XVFB_STATE})
set_tests_properties(xserver.start PROPERTIES FIXTURES_SETUP xserver)
set_tests_properties(xserver.stop PROPERTIES FIXTURES_CLEANUP xserver)

# GUI test programs of the sanitizer build keep the GL driver's compiled code
# out of libgcc's frame tables (see gl_frames_unregistered.c).  The program's
# own definitions must be exported to win over libgcc's.
function(_kestrin_gui_test_frames name)
    if(KESTRIN_SANITIZE)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/gl_frames_unregistered.c)
        target_link_options(${name} PRIVATE
            -Wl,--export-dynamic-symbol=__register_frame
            -Wl,--export-dynamic-symbol=__deregister_frame)
    endif()
endfunction()

function(kestrin_add_test name)
    cmake_parse_arguments(T "GUI;OWN_DISPLAY" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${KESTRIN_TEST_COMPILE_OPTIONS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
    # The test framework's headers cost seconds in every source that includes
    # them: a program's sources are compiled a few at a time as one.
    # (GCC then takes each source for a header and warns of test classes
    # derived from a fixture in an anonymous namespace.)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
    if(T_OWN_DISPLAY)
        set(_mode gui-own)
        set(_props)
        list(APPEND T_LABELS gui)
        _kestrin_gui_test_frames(${name})
    elseif(T_GUI)
        set(_mode gui)
        _kestrin_gui_test_frames(${name})
        set(_props FIXTURES_REQUIRED xserver)
        list(APPEND T_LABELS gui)
    else()
        set(_mode plain)
        set(_props)
    endif()
    set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${KESTRIN_TEST_LAUNCHER};${_mode};${KESTRIN_XVFB_STATE}")
    if(T_LABELS)
        list(APPEND _props LABELS "${T_LABELS}")
    endif()
    if(T_COST)
        list(APPEND _props COST ${T_COST})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${_props} TIMEOUT 300)
endfunction()

# A GUI test program that also needs the print scheduler of the "cupsd"
# fixture (printing/spool): it gets KESTRIN_CUPS_STATE and
# KESTRIN_CUPS_SOCKET, both fixtures and the scheduler's lock.  Nothing is
# made when the scheduler fixture is not configured.
#   kestrin_add_cups_test(<name> SOURCES <files...> LIBS <libs...>)
function(kestrin_add_cups_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT KESTRIN_CUPS_STATE)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${KESTRIN_TEST_COMPILE_OPTIONS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        KESTRIN_CUPS_STATE="${KESTRIN_CUPS_STATE}" KESTRIN_CUPS_SOCKET="${KESTRIN_CUPS_SOCKET}")
    _kestrin_gui_test_frames(${name})
    set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${KESTRIN_TEST_LAUNCHER};gui;${KESTRIN_XVFB_STATE}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 180)
    # Discovery flattens list values, so the two fixtures and the lock are
    # set on the discovered tests by a script that runs after it.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake
         "set_tests_properties(\${${name}_TESTS} PROPERTIES "
         "FIXTURES_REQUIRED \"xserver;cupsd\" RESOURCE_LOCK cupsd LABELS \"cups;gui\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
endfunction()
