add_library(kaldo_warnings INTERFACE)
add_library(kaldo::warnings ALIAS kaldo_warnings)
target_compile_options(kaldo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${KALDO_WERROR}>:-Werror>)

if(KALDO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
