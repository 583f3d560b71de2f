# One interface target carries the warnings and sanitizer flags every target of ours uses.
add_library(corvane_flags INTERFACE)
target_compile_options(corvane_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  $<$<CONFIG:Debug>:-O0 -g3>)
target_compile_definitions(corvane_flags INTERFACE
  QT_NO_KEYWORDS
  QT_NO_CAST_FROM_BYTEARRAY)
if(CORVANE_SANITIZE)
  target_compile_options(corvane_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(corvane_flags INTERFACE -fsanitize=address,undefined)
endif()
