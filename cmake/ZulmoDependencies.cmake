find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
# toml++ checks Codex's config.toml before and after Zulmo changes it.
pkg_check_modules(TOMLPP REQUIRED tomlplusplus)

# Asio in Boost 1.74 with g++ 12: awaitable.hpp uses std::exchange without including <utility>.
add_library(zulmo_asio INTERFACE)
target_link_libraries(zulmo_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(zulmo_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)
target_compile_options(zulmo_asio INTERFACE -include utility)
# Asio 1.74 sees C++20 coroutines only under g++ (under clang it looks for the coroutines TS), though
# clang 14 with libstdc++'s <coroutine> supports them as well.
target_compile_definitions(zulmo_asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:BOOST_ASIO_HAS_CO_AWAIT=1>)

# cmark-gfm (with its extensions) renders the Markdown notes other apps keep.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
