# Warnings every WallTune target builds with; the tree stays free of them.
function(walltune_warnings target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# The engine's arithmetic must give the same doubles on every machine and build.
function(walltune_reproducible_math target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
