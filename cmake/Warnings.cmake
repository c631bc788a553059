add_library(kaldo_warnings INTERFACE)
add_library(kaldo::warnings ALIAS kaldo_warnings)
target_compile_options(kaldo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${KALDO_WERROR}>:-Werror>)

if(KALDO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # -O1, as the sanitizers advise (nothing they watch is optimised away), and line tables
  # only, which is all their reports print: the heaviest test source then compiles in
  # 36 s instead of 80.
  add_compile_options(-O1 -g1)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12's flow analysis under ASan flags libstdc++'s own headers (<regex>, <functional>)
  # as maybe-uninitialized; the plain build keeps the warning for our code.
  target_compile_options(kaldo_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
