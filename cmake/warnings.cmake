# Warnings are errors, on every compiler; applied per target so that third-party sources that we
# compile (GoogleTest for the cross build) keep their own settings.
function(tandrel_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # CzuTandrelLk::CreateCopy() hides the base's CreateCopy(const char*) by design.
        target_compile_options(${target} PRIVATE -Wno-overloaded-virtual)
    endif()
endfunction()
