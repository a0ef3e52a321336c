# SPDX-License-Identifier: BSD-3-Clause
# Replays every fuzz target's seed corpus (fuzz/corpus/<name>/) through the same entry points
# in the ordinary build, without libFuzzer: each fuzz/fuzz_<name>.cpp is compiled into this
# suite with its LLVMFuzzerTestOneInput renamed to fuzzEntry_<name>.
file(GLOB FUZZ_REPLAY_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(FUZZ_REPLAY_LIST "")
foreach(src ${FUZZ_REPLAY_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" fuzzname ${base})
    set_source_files_properties(${src} PROPERTIES
        COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=fuzzEntry_${fuzzname}")
    string(APPEND FUZZ_REPLAY_LIST "FUZZ_TARGET(${fuzzname})\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fuzzreplay/fuzztargets.inc
    CONTENT "${FUZZ_REPLAY_LIST}")

add_account_test(fuzzcorpus LIBS ${ACCOUNT_QT}::Xml OpenSSL::Crypto)
target_sources(testfuzzcorpus PRIVATE ${FUZZ_REPLAY_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/fuzzenv.cpp)
target_include_directories(testfuzzcorpus PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
    ${CMAKE_CURRENT_BINARY_DIR}/fuzzreplay)
