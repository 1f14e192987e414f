# The inputs the fuzzers found (fuzz/corpus/), replayed through the targets' checks by a plain
# build with the program's compiler: the same on every run, with or without clang.
add_executable(kvt_hive_replay ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/hive_fuzzer.cpp)
target_link_libraries(kvt_hive_replay PRIVATE kvtcore)
add_test(NAME FuzzReplay.Hive COMMAND kvt_hive_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/hive)

# The fuzz targets as drills: built with clang in a sub-build of their own (the program's
# compiler is g++, and libFuzzer comes with clang), each run for about a minute by ctest with a
# fixed seed, so that a run fails only on what its change broke. fuzz/drill.sh fuzzes with
# fresh seeds and keeps what it finds in fuzz/corpus/.
option(KVT_BUILD_FUZZERS "Build and run the fuzz drills when clang is found" ON)
set(KVT_FUZZ_SECONDS 60 CACHE STRING "Time budget of each fuzz drill, in seconds")
set(KVT_FUZZ_SEED 20261216 CACHE STRING "libFuzzer's seed in the fuzz drills that ctest runs")

if(KVT_BUILD_FUZZERS)
    find_program(KVT_CLANGXX NAMES clang++ clang++-14)
    if(KVT_CLANGXX AND NOT KVT_CLANG_HAS_FUZZER)
        # clang without its runtime libraries (libclang-rt-14-dev) cannot link a fuzzer. Asked
        # again at each configure until it can, so that installing them later is enough.
        set(probe "${CMAKE_BINARY_DIR}/fuzz-probe")
        file(WRITE "${probe}/probe.cpp"
            "#include <cstddef>\n#include <cstdint>\n"
            "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
        execute_process(
            COMMAND ${KVT_CLANGXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
            WORKING_DIRECTORY "${probe}" RESULT_VARIABLE probeResult OUTPUT_QUIET ERROR_QUIET)
        if(probeResult EQUAL 0)
            set(KVT_CLANG_HAS_FUZZER ON CACHE INTERNAL "clang links libFuzzer")
        else()
            set(KVT_CLANG_HAS_FUZZER OFF CACHE INTERNAL "clang links libFuzzer")
        endif()
    endif()
    if(NOT KVT_CLANGXX)
        message(STATUS "Fuzz drills: clang++ not found, so they are not built or run")
    elseif(NOT KVT_CLANG_HAS_FUZZER)
        message(STATUS "Fuzz drills: ${KVT_CLANGXX} cannot link libFuzzer (libclang-rt-14-dev "
                       "missing?), so they are not built or run")
    else()
        message(STATUS "Fuzz drills: built with ${KVT_CLANGXX}")
        set(fuzzDir "${CMAKE_BINARY_DIR}/fuzz")
        include(ExternalProject)
        ExternalProject_Add(kvt_fuzzers
            SOURCE_DIR "${PROJECT_SOURCE_DIR}/fuzz"
            BINARY_DIR "${fuzzDir}"
            CMAKE_ARGS
                -DCMAKE_CXX_COMPILER=${KVT_CLANGXX}
                -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                -DKVT_ROOT=${PROJECT_SOURCE_DIR}
            BUILD_COMMAND ${CMAKE_COMMAND} --build "${fuzzDir}" -j2
            BUILD_ALWAYS ON
            INSTALL_COMMAND ""
            BUILD_BYPRODUCTS "${fuzzDir}/hive_fuzzer" "${fuzzDir}/pe_version_fuzzer")
        foreach(case "Hive;hive_fuzzer;hive" "PeVersion;pe_version_fuzzer;pe")
            list(GET case 0 name)
            list(GET case 1 fuzzer)
            list(GET case 2 corpus)
            add_test(NAME Fuzz.${name}
                COMMAND "${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.sh" "${fuzzDir}/${fuzzer}"
                    ${corpus} "${PROJECT_SOURCE_DIR}/tests/data" "${fuzzDir}/work/${corpus}"
                    ${KVT_FUZZ_SECONDS})
            set_tests_properties(Fuzz.${name} PROPERTIES LABELS drill
                TIMEOUT 300 ENVIRONMENT "KVT_DRILL_SEED=${KVT_FUZZ_SEED}")
        endforeach()
    endif()
endif()
