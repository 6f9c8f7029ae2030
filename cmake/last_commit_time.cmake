# Sets SOURCE_DATE_EPOCH, where it is not set already, to the time of the
# last commit of the git checkout at SOURCE_DIR, so that every time a build
# writes into what it ships is that commit's; outside git it stays unset.
function(hiya_take_last_commit_time source_dir)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        return()
    endif()
    execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
        OUTPUT_VARIABLE last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE no_commit ERROR_QUIET)
    if(NOT no_commit AND last_commit_time)
        set(ENV{SOURCE_DATE_EPOCH} ${last_commit_time})
    endif()
endfunction()
