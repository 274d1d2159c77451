# Compiles Decoration.c for 32-bit Windows with each calling convention and
# checks the imported name: the convention macro reaches every declaration.
#   cmake -DCC=i686-w64-mingw32-gcc -DNM=i686-w64-mingw32-nm -DSOURCE=... -DINCLUDE=... -DWORK=... -P
foreach(pair "__stdcall;__imp__openCom@8" "__cdecl;__imp__openCom")
    list(GET pair 0 convention)
    list(GET pair 1 expected)
    set(object ${WORK}/decoration${convention}.o)
    execute_process(COMMAND ${CC} -c -Wall -Werror -I${INCLUDE} -DZENTU_CALL=${convention}
                            ${SOURCE} -o ${object}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Zentu.h does not compile for 32-bit Windows with ${convention}")
    endif()
    execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE imports)
    string(REGEX MATCH "__imp__openCom[@0-9]*" imported "${imports}")
    if(NOT imported STREQUAL expected)
        message(FATAL_ERROR "${convention}: imports '${imported}', expected '${expected}'")
    endif()
    message(STATUS "${convention}: imports ${imported}")
endforeach()
