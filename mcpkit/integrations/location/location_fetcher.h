#pragma once
// LocationFetcher: turns the location service's answers into waits, and lets overlapping
// callers share one outcome.
//
// Waiting location requests are kept in one list, served by at most one request to the service at
// a time: the first fix (or error) answers everyone waiting, and failPending() (the time limit)
// ends everyone waiting. Each waiter is resumed exactly once, on its own executor, because every
// answer takes the whole list out before resuming. Permission requests are kept and answered the
// same way. Thread-safety: every member may be called from any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/integrations/location/location_service.h"

namespace zulmo {

class LocationFetcher : public std::enable_shared_from_this<LocationFetcher> {
 public:
  static std::shared_ptr<LocationFetcher> create(std::shared_ptr<LocationService> service);

  // The standing, read without asking.
  Task<LocationAuthorization> authorizationStatus();
  // Why the service last refused; nothing when it did not.
  Task<std::optional<std::string>> refusalReason();
  // Authorized: at once. Otherwise asks the service (joining an ask under way) and waits without
  // a time limit. A refusal is asked again on the next call: the service does not announce a
  // change of mind, so a user who switched location on must not have to restart Zulmo.
  Task<LocationAuthorization> requestAuthorization();
  // One fix; fails with the service's LocationError or with what failPending() gives.
  Task<LocationFix> current();
  // Takes every waiting location request out, fails it with `error`, and stops the request to the
  // service. Nothing happens when nobody waits.
  void failPending(std::exception_ptr error);

 private:
  template <class T>
  using Resume = std::function<void(std::exception_ptr, T)>;

  explicit LocationFetcher(std::shared_ptr<LocationService> service);
  void startRequest(std::uint64_t generation);
  void finish(std::uint64_t generation, LocationService::Outcome outcome);
  void ask();
  // Ends a request on the background lane of the io_context that asked for it.
  void release(std::unique_ptr<LocationService::Request> request);

  std::shared_ptr<LocationService> service_;
  std::mutex mutex_;

  std::vector<Resume<LocationFix>> waiting_;
  std::vector<Resume<LocationAuthorization>> authorizing_;
  bool asking_ = false;
  // The request to the service that serves waiting_; a new generation for every request.
  std::uint64_t generation_ = 0;
  bool requesting_ = false;
  std::unique_ptr<LocationService::Request> request_;
  std::optional<boost::asio::thread_pool::executor_type> background_;
};

}  // namespace zulmo
