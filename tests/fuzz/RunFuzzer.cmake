# cmake -DFUZZER=... -DSEEDS=dir -DDICT=file -DMAX_LEN=n -DWORK=dir -DSECONDS=n -P RunFuzzer.cmake
# Fuzzes a fresh copy of the seeds for SECONDS; fails on any crash, leak,
# sanitizer report or stuck input, whose reproducer is left in WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
list(LENGTH seeds before)
get_filename_component(name ${FUZZER} NAME)

execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -dict=${DICT} -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result)

file(GLOB after ${WORK}/corpus/*)
list(LENGTH after after)
message(STATUS "corpus: ${before} seeds, ${after} inputs after the run")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}); reproducer in ${WORK}")
endif()
