#include "mcpkit/platform/blocking.h"

namespace zulmo {

boost::asio::thread_pool& blockingPool() {
  static boost::asio::thread_pool pool(8);
  return pool;
}

}  // namespace zulmo
