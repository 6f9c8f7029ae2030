# Warnings for all of the project's own code; the presets make them errors.
add_library(hiya_warnings INTERFACE)
target_compile_options(hiya_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnull-dereference
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
