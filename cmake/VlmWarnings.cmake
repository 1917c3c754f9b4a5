# Warnings are errors on our own targets only; third-party headers come in as SYSTEM includes.
function(vlm_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  # GCC 12 reports -Wrestrict inside libstdc++'s own std::string code once it is inlined at -O2
  # and above (GCC bug 105329, fixed in GCC 13); the warning points at char_traits.h, not at us.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
