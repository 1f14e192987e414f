# The fuzz targets as drills: built with clang in a sub-build of their own (the program's
# compiler is g++, and libFuzzer comes with clang), each run for about a minute by ctest.
option(KVT_BUILD_FUZZERS "Build and run the fuzz drills when clang is found" ON)
set(KVT_FUZZ_SECONDS 60 CACHE STRING "Time budget of each fuzz drill, in seconds")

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
                TIMEOUT 300)
        endforeach()
    endif()
endif()
