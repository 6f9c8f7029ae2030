# Fails when the manual page MANUAL draws any warning from groff or, where it
# is installed, from mandoc's linter, or when, as a reader sees it, it leaves
# out or changes a statement of BEHAVIOUR (docs/behaviour.md), the text the
# page's description is made from, or when the page has no EXIT STATUS
# section of its own, between DESCRIPTION and EXAMPLES, that says the
# statements of BEHAVIOUR's "Exit status", or when its page for a terminal
# does not show the address of CONTACT ("NAME <ADDRESS>") and HOMEPAGE as
# text.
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

# As man shows it in a terminal, less what the terminal does not print:
# groff 1.23 turns links into OSC 8 hyperlinks, whose targets are not seen.
execute_process(COMMAND ${GROFF} -man -Tutf8 -rHY=0 ${MANUAL} OUTPUT_VARIABLE terminal RESULT_VARIABLE failed)
string(ASCII 27 escape)
string(ASCII 8 backspace)
string(REGEX REPLACE "${escape}\\][^${escape}]*${escape}\\\\" "" terminal "${terminal}")
string(REGEX REPLACE "${escape}\\[[0-9;]*m|.${backspace}" "" terminal "${terminal}")
string(REGEX REPLACE "^.*<(.*)>$" "\\1" address "${CONTACT}")
foreach(shown IN ITEMS "${address}" "${HOMEPAGE}")
    string(FIND "${terminal}" "${shown}" at)
    if(failed OR at LESS 0)
        message(FATAL_ERROR "${MANUAL}, as a terminal shows it, does not show ${shown}:\n${terminal}")
    endif()
endforeach()

# Both as plain words: the page without hyphenation or bullets, the items of
# BEHAVIOUR's sections without Markdown.
execute_process(COMMAND ${GROFF} -man -Tascii -rHY=0 -P-cbou ${MANUAL}
    OUTPUT_VARIABLE page RESULT_VARIABLE failed)
# The section headings in the page's order, and the words of its EXIT STATUS.
string(REGEX MATCHALL "\n[A-Z][A-Z ]*\n" headings "${page}")
string(REPLACE "\n" "" headings "${headings}")
list(JOIN headings ", " headings)
if(NOT headings MATCHES "DESCRIPTION, EXIT STATUS, EXAMPLES, REPORTING BUGS, SEE ALSO")
    message(FATAL_ERROR "${MANUAL} has not its sections in order (DESCRIPTION, EXIT STATUS, EXAMPLES, REPORTING BUGS, SEE ALSO); they are: ${headings}")
endif()
string(REGEX MATCH "\nEXIT STATUS\n.*\nEXAMPLES\n" exit_status "${page}")
string(REGEX REPLACE "[ \n]+" " " exit_status "${exit_status}")
string(REGEX REPLACE " o " " " exit_status "${exit_status}")
string(REGEX REPLACE "[ \n]+" " " page "${page}")
string(REGEX REPLACE " o " " " page "${page}")
# A hyphenated word that groff breaks at a line's end, at its hyphen, whole.
string(REGEX REPLACE "([a-z])- ([a-z])" "\\1-\\2" page "${page}")
file(READ ${BEHAVIOUR} behaviour)
# The items of a Markdown list as the page's words say them: a list of
# plain text, without code marks or line breaks.
function(plain_items markdown out)
    string(REGEX REPLACE "\n- " "\n<item>" text "${markdown}")
    string(REGEX REPLACE "[`;]" "" text "${text}")
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
    string(REPLACE "<item>" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
string(REGEX MATCH "\n## Exit status\n.*" exit_status_section "${behaviour}")
string(REGEX REPLACE "^\n## Exit status\n|\n## .*" "" exit_status_section "${exit_status_section}")
plain_items("${exit_status_section}" exit_status_items)
foreach(item IN LISTS exit_status_items)
    string(STRIP "${item}" item)
    string(FIND "${exit_status}" "${item}" at)
    if(NOT item STREQUAL "" AND at LESS 0)
        message(FATAL_ERROR "The EXIT STATUS section of ${MANUAL} does not say, as ${BEHAVIOUR} does:\n${item}")
    endif()
endforeach()
string(REGEX MATCH "\n## .*" section "${behaviour}")
string(REGEX REPLACE "\n## [^\n]*" "" section "${section}")
plain_items("${section}" items)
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
