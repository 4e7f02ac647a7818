# Warnings for Zulmo's own targets; third-party headers are included as system headers.
add_library(zulmo_warnings INTERFACE)
target_compile_options(zulmo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${ZULMO_WERROR}>:-Werror>)
option(ZULMO_WERROR "Treat warnings as errors" OFF)
