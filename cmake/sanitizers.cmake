# AddressSanitizer and UndefinedBehaviorSanitizer for the hosted test builds.
# The static program itself is never sanitized: the sanitizers' runtimes need
# the dynamic glibc.
option(HIYA_SANITIZE "Build the tests, and the platform code they link, with ASan and UBSan" OFF)

add_library(hiya_sanitizers INTERFACE)
if(HIYA_SANITIZE)
    target_compile_options(hiya_sanitizers INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(hiya_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
