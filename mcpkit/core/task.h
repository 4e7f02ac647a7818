#pragma once
// Task<T>: what a suspending operation returns (a C++20 coroutine on Boost.Asio).

#include <boost/asio/awaitable.hpp>

namespace zulmo {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace zulmo
