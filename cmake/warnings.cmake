# Warnings are errors, on every compiler; applied per target so that third-party sources that we
# compile (GoogleTest for the cross build) keep their own settings.
function(tandrel_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    endif()
endfunction()
