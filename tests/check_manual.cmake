# Fails when the manual page MANUAL draws any warning from groff or, where it
# is installed, from mandoc's linter.
execute_process(COMMAND ${GROFF} -man -ww -z ${MANUAL}
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed OR NOT said STREQUAL "")
    message(FATAL_ERROR "groff finds fault with ${MANUAL}:\n${said}")
endif()
if(MANDOC)
    execute_process(COMMAND ${MANDOC} -Tlint -Wstyle ${MANUAL}
        RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed OR NOT said STREQUAL "")
        message(FATAL_ERROR "mandoc finds fault with ${MANUAL}:\n${said}")
    endif()
endif()
message(STATUS "${MANUAL} renders without warnings")
