# Warnings on every compiler, applied per target so that third-party sources that we compile
# (GoogleTest for the cross build) keep their own settings. They are errors only where
# TANDREL_WERROR asks for it, as the developer and CI presets do: a distribution builds with its
# own compiler and flags, whose new warnings must not stop its build.
option(TANDREL_WERROR "Treat warnings as errors" OFF)

function(tandrel_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TANDREL_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TANDREL_WERROR}>:-Werror>)
    endif()
endfunction()
