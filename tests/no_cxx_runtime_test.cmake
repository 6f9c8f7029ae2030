# Fails when any symbol of the C++ runtime (libstdc++, libsupc++) is in PROGRAM.
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "[^\n]* (_ZSt|_ZNSt|_ZNKSt|_ZTVN10__cxxabiv|_ZTI|_Znw|_Zna|_Zdl|_Zda|__cxa_|__gxx_)[^\n]*"
    runtime_symbols "${symbols}")
# The C library itself defines these three for atexit and thread exit.
list(FILTER runtime_symbols EXCLUDE REGEX " __cxa_(atexit|finalize|thread_atexit_impl)$")
if(runtime_symbols)
    list(JOIN runtime_symbols "\n" listed)
    message(FATAL_ERROR "C++ runtime linked into ${PROGRAM}:\n${listed}")
endif()
if(NOT symbols MATCHES " T main\n")
    message(FATAL_ERROR "${PROGRAM} has no symbols to check; was it stripped?")
endif()
message(STATUS "no C++ runtime symbols in ${PROGRAM}")
