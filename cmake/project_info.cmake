# Where users find hiya and its source, and who answers for it: the one
# place every package, page and image label takes them from. A publisher
# gives their own at configure time (-DHIYA_CONTACT="Name <address>"); a
# signed release must name the address of the key that signs it.
set(HIYA_HOMEPAGE "https://hiya.example.org/" CACHE STRING "hiya's home page")
set(HIYA_SOURCE "https://hiya.example.org/hiya.git" CACHE STRING "Where hiya's source is kept")
set(HIYA_CONTACT "The hiya developers <hiya@example.org>" CACHE STRING
    "Who answers for this build of hiya, as \"Name <address>\"")
if(NOT HIYA_CONTACT MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
    message(FATAL_ERROR "HIYA_CONTACT is \"${HIYA_CONTACT}\", not \"Name <address>\"")
endif()
