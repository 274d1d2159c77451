# What every target of the programs links directly, written when the build is
# generated (build/link-plan.txt), for ctest plan_links (tests/plan/), which
# holds it to the plan of docs/maintaining.md. The library's own targets are
# listed apart: its internals.

function(zentu_plan_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        # The tests link what they test, internals and all.
        if(NOT sub MATCHES "^${PROJECT_SOURCE_DIR}/tests")
            zentu_plan_targets(${sub} more)
            list(APPEND targets ${more})
        endif()
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

zentu_plan_targets(${PROJECT_SOURCE_DIR} zentu_planned)
zentu_plan_targets(${PROJECT_SOURCE_DIR}/device zentu_library_targets)
set(zentu_plan "")
foreach(target IN LISTS zentu_planned)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
        continue()
    endif()
    set(links LINK_LIBRARIES)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(links INTERFACE_LINK_LIBRARIES)
    endif()
    set(role program)
    if(target IN_LIST zentu_library_targets)
        set(role library)
    endif()
    # One line a target: ROLE TARGET: LINKED;LINKED...
    string(APPEND zentu_plan "${role} ${target}: $<TARGET_PROPERTY:${target},${links}>\n")
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/link-plan.txt CONTENT "${zentu_plan}")
