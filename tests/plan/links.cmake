# The targets' plan held against the build (cmake -DPLAN=build/link-plan.txt
# -P links.cmake): every target of the programs is in the plan below and
# links, of this tree's targets, only what its row allows. The rows are
# docs/maintaining.md's target trees; a target or a link that is not there
# fails here until both say it.

# TARGET: what it may link directly. Qt, SQLite, RE2, libmicrohttpd and the
# system's libraries are not this tree's and are not checked.
cmake_minimum_required(VERSION 3.20)

set(rows
    # The bench: the window on the poller on the host's rules; the library's interface alone.
    "zentu-bench: bench_window Zentu"
    "bench_window: bench_fields bench_library_text bench_poller Zentu::api"
    "bench_poller: bench_fields"
    "bench_fields: bench_rules"
    "bench_rules:"
    "bench_library_text: Zentu::api"
    # The runner's layers: model under script and the rest, report and records apart.
    "zentu_runner_model:"
    "zentu_runner_script: zentu_runner_model bench_library_text"
    # The port directory as the library looks it up (zentu_ports): the one
    # internal a layer takes, so that a simulator's port is told as the
    # library tells it.
    "zentu_runner_run: zentu_runner_model zentu_runner_script zentu_ports"
    "zentu_runner_report: zentu_runner_model"
    "zentu_runner_records: zentu_runner_model"
    "zentu_runner_language:"
    "zentu_runner_front: zentu_runner_script zentu_runner_records Zentu"
    "zentu_runner_html: zentu_runner_records zentu_runner_language"
    # The front ends, on the layers; none on another's.
    "zentu_runner_queries: zentu_runner_front zentu_runner_records zentu_runner_language"
    "zentu-run: zentu_runner_front zentu_runner_queries zentu_runner_run zentu_runner_report zentu_runner_records Zentu"
    "zentu-report: zentu_runner_queries zentu_runner_html"
    "zentu-worker: zentu_runner_run bench_library_text Zentu"
    "zentu_station: zentu_runner_front zentu_runner_run zentu_runner_records zentu_runner_language"
    "zentu-station: zentu_station Zentu"
    "zentu_board: zentu_runner_records"
    "zentu-board: zentu_board"
    # The simulator: what both ends share, and the library's framing for the
    # replay alone, which reads a trace's device lines as the library took them.
    "zentu_sim_core: zentu_wire zentu_receive"
    "zentu-sim: zentu_sim_core"
)

if(NOT PLAN OR NOT EXISTS "${PLAN}")
    message(FATAL_ERROR "no link plan at '${PLAN}': configure the build first")
endif()
foreach(row IN LISTS rows)
    string(REGEX MATCH "^([^:]+):(.*)$" _ "${row}")
    string(STRIP "${CMAKE_MATCH_2}" allowed)
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
    set("allowed ${CMAKE_MATCH_1}" ${allowed})
    list(APPEND planned ${CMAKE_MATCH_1})
endforeach()

file(STRINGS "${PLAN}" lines)
# This tree's targets, and which are the library's own.
set(ours Zentu::api)
foreach(line IN LISTS lines)
    string(REGEX MATCH "^(program|library) ([^:]+):" _ "${line}")
    set(role "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    list(APPEND ours ${target})
    # Its interface and the library itself are what hosts link.
    if(role STREQUAL "library" AND NOT target MATCHES "^(Zentu|zentu_api)$")
        list(APPEND internals ${target})
    endif()
endforeach()

set(faults "")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^program ([^:]+): ?(.*)$" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    set(linked "${CMAKE_MATCH_2}")
    # Qt's resources of a target are objects of that target.
    if(NOT target OR target MATCHES "_resources_[0-9]+$")
        continue()
    endif()
    if(NOT target IN_LIST planned)
        string(APPEND faults "  ${target} is in no row of the plan\n")
        continue()
    endif()
    foreach(item IN LISTS linked)
        if(NOT item IN_LIST ours OR item IN_LIST "allowed ${target}")
            continue()
        endif()
        if(item IN_LIST internals)
            string(APPEND faults "  ${target} links the library's internal ${item}\n")
        else()
            string(APPEND faults "  ${target} links ${item}, which the plan does not give it\n")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "the targets are not as planned (tests/plan/links.cmake, "
                        "docs/maintaining.md):\n${faults}")
endif()
message(STATUS "every target of the programs links as planned")
