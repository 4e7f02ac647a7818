#include "mcpkit/platform/blocking.h"

namespace zulmo {

BlockingExecutors::BlockingExecutors(boost::asio::execution_context& context)
    : BlockingExecutors(context, BlockingSizes{}) {}

BlockingExecutors::BlockingExecutors(boost::asio::execution_context& context, BlockingSizes sizes)
    : service(context), files_(sizes.files), stores_(sizes.stores) {}

BlockingExecutors::~BlockingExecutors() { join(); }

boost::asio::thread_pool::executor_type BlockingExecutors::executor(BlockingLane lane) {
  return lane == BlockingLane::stores ? stores_.get_executor() : files_.get_executor();
}

void BlockingExecutors::join() {
  files_.join();
  stores_.join();
}

// The owning context is being destroyed: it is shut down before the coroutines it still holds are
// destroyed (services shut down newest first, the scheduler last), so waiting here means no work
// runs on a freed coroutine frame.
void BlockingExecutors::shutdown() { join(); }

}  // namespace zulmo
