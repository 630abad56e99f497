# Benchmark programs.
#
#   kestrin_add_benchmark(<name> SOURCES <files...> [LIBS <libs...>])
#       A Google Benchmark program.  Built, never run by the tests; does
#       nothing when KESTRIN_BENCHMARKS is off.

function(kestrin_add_benchmark name)
    if(NOT KESTRIN_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
