#include "mcpkit/platform/blocking.h"

#include <algorithm>
#include <vector>

namespace zulmo {

BlockingExecutors::BlockingExecutors(boost::asio::execution_context& context)
    : BlockingExecutors(context, BlockingSizes{}) {}

BlockingExecutors::BlockingExecutors(boost::asio::execution_context& context, BlockingSizes sizes)
    : service(context),
      files_{std::max<std::size_t>(sizes.files, 1), std::nullopt},
      stores_{std::max<std::size_t>(sizes.stores, 1), std::nullopt},
      background_{std::max<std::size_t>(sizes.background, 1), std::nullopt} {}

BlockingExecutors::~BlockingExecutors() { join(); }

boost::asio::thread_pool::executor_type BlockingExecutors::executor(BlockingLane lane) {
  std::lock_guard lock(mutex_);
  Lane& chosen = lane == BlockingLane::stores       ? stores_
                 : lane == BlockingLane::background ? background_
                                                    : files_;
  if (!chosen.pool) {
    chosen.pool.emplace(chosen.threads);
    // After join() nothing runs any more, in a lane started late as in the others.
    if (joined_) chosen.pool->join();
  }
  return chosen.pool->get_executor();
}

void BlockingExecutors::join() {
  std::vector<boost::asio::thread_pool*> pools;
  {
    std::lock_guard lock(mutex_);
    joined_ = true;
    for (Lane* lane : {&files_, &stores_, &background_}) {
      if (lane->pool) pools.push_back(&*lane->pool);
    }
  }
  // Pools are only destroyed with this object, so they outlive the lock.
  for (auto* pool : pools) pool->join();
}

// The owning context is being destroyed: it is shut down before the coroutines it still holds are
// destroyed (services shut down newest first, the scheduler last), so waiting here means no work
// runs on a freed coroutine frame.
void BlockingExecutors::shutdown() { join(); }

}  // namespace zulmo
