# Fails when the manual page MANUAL draws any warning from groff or, where it
# is installed, from mandoc's linter, or when, as a reader sees it, it leaves
# out or changes a statement of BEHAVIOUR (docs/behaviour.md), the text the
# page's description is made from.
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

# Both as plain words: the page without hyphenation or bullets, the items of
# BEHAVIOUR's sections without Markdown.
execute_process(COMMAND ${GROFF} -man -Tascii -rHY=0 -P-cbou ${MANUAL}
    OUTPUT_VARIABLE page RESULT_VARIABLE failed)
string(REGEX REPLACE "[ \n]+" " " page "${page}")
string(REGEX REPLACE " o " " " page "${page}")
file(READ ${BEHAVIOUR} behaviour)
string(REGEX MATCH "\n## .*" section "${behaviour}")
string(REGEX REPLACE "\n## [^\n]*" "" section "${section}")
string(REGEX REPLACE "\n- " "\n<item>" section "${section}")
string(REGEX REPLACE "[`;]" "" section "${section}")
string(REGEX REPLACE "[ \n]+" " " section "${section}")
string(REPLACE "<item>" ";" items "${section}")
string(REPLACE ";" "" page "${page}")
set(count 0)
foreach(item IN LISTS items)
    string(STRIP "${item}" item)
    if(item STREQUAL "")
        continue()
    endif()
    string(FIND "${page}" "${item}" at)
    if(at LESS 0)
        message(FATAL_ERROR "${MANUAL} does not say, as ${BEHAVIOUR} does:\n${item}")
    endif()
    math(EXPR count "${count} + 1")
endforeach()
if(count LESS 5)
    message(FATAL_ERROR "${BEHAVIOUR} holds only ${count} items")
endif()
message(STATUS "${MANUAL} renders without warnings and says the ${count} statements of ${BEHAVIOUR}")
