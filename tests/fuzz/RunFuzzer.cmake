# cmake -DFUZZER=... -DSEEDS=dir -DWORK=dir -DSECONDS=n -P RunFuzzer.cmake
# Fuzzes a fresh copy of the seeds for SECONDS; fails on any crash, leak,
# sanitizer report or stuck input, whose reproducer is left in WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
list(LENGTH seeds before)

execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=4096 -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result)

file(GLOB after ${WORK}/corpus/*)
list(LENGTH after after)
message(STATUS "corpus: ${before} seeds, ${after} inputs after the run")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "fuzz_receive failed (${result}); reproducer in ${WORK}")
endif()
