# One place decides which per-platform sources are built.
if(WIN32)
  set(KOVREL_OS win)
else()
  set(KOVREL_OS posix)
endif()

# kovrel_platform_sources(<target> <stem>...): adds <stem>_<os>.cpp for each stem.
function(kovrel_platform_sources target)
  foreach(stem IN LISTS ARGN)
    target_sources(${target} PRIVATE ${stem}_${KOVREL_OS}.cpp)
  endforeach()
endfunction()
