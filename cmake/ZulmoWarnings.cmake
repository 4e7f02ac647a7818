# Warnings for Zulmo's own targets; third-party headers are included as system headers.
add_library(zulmo_warnings INTERFACE)
target_compile_options(zulmo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  # g++ 12 at -O2/-O3 reports a potential null dereference inside Asio's inlined scheduler
  # (scheduler.ipp) in every file that runs an io_context; optimised builds leave it out.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-null-dereference>
  # libstdc++ 12's inlined std::string concatenation trips -Wrestrict at -O2/-O3 (GCC bug 105329).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>
  $<$<BOOL:${ZULMO_WERROR}>:-Werror>)
option(ZULMO_WERROR "Treat warnings as errors" OFF)
