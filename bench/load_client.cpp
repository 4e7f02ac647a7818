// zulmo_load: drives a running Zulmo over loopback the way MCP clients do (one request per TCP
// connection) and checks every answer. Used by scripts/load-test.sh and scripts/bench.sh.
//
//   zulmo_load --port P --key-file F [--clients 64] [--requests 20000]
//              [--mix call:8,list:3,init:3,ping:2] [--tools mac_uptime:8,mac_status:1,...]
//              [--marker PREFIX] [--acked FILE] [--until-down] [--timeout-ms 15000]
//              [--idle N] [--idle-mode silent|partial] [--idle-reopen] [--idle-settle-ms 500]
//              [--idle-wait-close-ms 0]
//   zulmo_load --port P --key K --startup -- COMMAND ARGS...
//
// Every tools/call carries {"marker": "PREFIX-N"}, which the activity record keeps in its
// argument summary; --acked writes the markers of the calls whose answer arrived and checked out,
// one per line, so the caller can look each one up in audit.jsonl.
//
// Without --until-down any failure (connection refused, reset, timeout, wrong status or body) is
// a violation and the exit status is 1. With --until-down (the server is being killed) a request
// without a complete answer counts as unacknowledged and ends that client; a complete answer that
// is wrong is still a violation.
//
// --idle N opens N connections before the load that send nothing (silent) or half a request
// (partial) and keep them open; --idle-reopen opens a new one whenever the server closes one. The
// report says how many the server closed and after how long.
//
// --startup runs COMMAND, pings the port every millisecond from the moment it was spawned until
// the first 200 answer, prints "STARTUP ms=..." and stops the command with SIGTERM.
//
// Output: key=value lines starting with "LOAD", "LATENCY" and "IDLE"; violations on stderr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Defaults are used when a flag is absent. The request mix weighs call 8 of 16 (half); the tool
// mix weighs mac_uptime 8 of 10. timeoutMs sets the send and receive limits of every socket.
// idleSettleMs is the wait after idle connections open and before the load starts. idleWaitCloseMs
// is the most time allowed after the load for the server to close them.
struct Options {
  std::uint16_t port = 0;
  std::string key;
  int clients = 64;
  long requests = 20000;
  std::vector<std::pair<std::string, int>> mix = {
      {"call", 8}, {"list", 3}, {"init", 3}, {"ping", 2}};
  std::vector<std::pair<std::string, int>> tools = {
      {"mac_uptime", 8}, {"mac_status", 1}, {"list_reminder_lists", 1}};
  std::string marker = "m";
  std::string ackedFile;
  bool untilDown = false;
  int timeoutMs = 15000;
  int idle = 0;
  std::string idleMode = "silent";
  bool idleReopen = false;
  int idleSettleMs = 500;
  int idleWaitCloseMs = 0;
  std::string clientName = "zulmo-load";
};

// Parses "name:weight,name,...": a missing weight counts as 1, and weights of 0 or less are
// dropped. "call:8,list,ping:0" gives {call, 8} and {list, 1}.
std::vector<std::pair<std::string, int>> parseWeights(const std::string& text) {
  std::vector<std::pair<std::string, int>> weights;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const auto colon = item.find(':');
    const int weight = colon == std::string::npos ? 1 : std::stoi(item.substr(colon + 1));
    if (weight > 0) weights.emplace_back(item.substr(0, colon), weight);
  }
  return weights;
}

// Weighted draw. It draws from [0, total-1], then walks the list and subtracts each weight until
// the draw falls inside one. With the default mix (total 16), a draw of 10 passes call (8),
// becomes 2, and lands in list (3). The list must be non-empty; main rejects empty ones.
std::string pick(const std::vector<std::pair<std::string, int>>& weights, std::mt19937_64& random) {
  int total = 0;
  for (const auto& [name, weight] : weights) total += weight;
  int draw = std::uniform_int_distribution<int>(0, total - 1)(random);
  for (const auto& [name, weight] : weights) {
    if (draw < weight) return name;
    draw -= weight;
  }
  return weights.back().first;
}

// ---- one HTTP exchange over a fresh connection -------------------------------------------------

enum class Failure { none, connect, refused, send, receive, timeout, truncated };

// These names are the keys of the failure counts and appear as "fail_<name>" in the LOAD line.
const char* failureName(Failure failure) {
  switch (failure) {
    case Failure::none:
      return "none";
    case Failure::connect:
      return "connect";
    case Failure::refused:
      return "refused";
    case Failure::send:
      return "send";
    case Failure::receive:
      return "receive";
    case Failure::timeout:
      return "timeout";
    case Failure::truncated:
      return "truncated";
  }
  return "?";
}

// A close-on-exec TCP socket, so a command spawned by --startup does not inherit it. Its timeouts
// come from milliseconds: 15000 gives {15 s, 0 µs} and 1500 gives {1 s, 500000 µs}. TCP_NODELAY
// sends a small request at once instead of holding it back.
int openSocket(int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

Failure connectTo(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return Failure::none;
    }
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) return Failure::refused;
    if (errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT) return Failure::timeout;
    return Failure::connect;
  }
}

// A failure of none means `status` and `body` hold a complete answer; otherwise `detail` says what
// went wrong.
struct Exchange {
  Failure failure = Failure::none;
  int status = 0;
  std::string body;
  std::string detail;
};

// One request over a new connection. It sends every byte, then reads until the server closes the
// connection, which the request's "Connection: close" asks for. Finally it checks the head and
// that the body length matches Content-Length. The Closer closes the socket on every return path.
Exchange exchange(std::uint16_t port, const std::string& request, int timeoutMs) {
  Exchange result;
  const int fd = openSocket(timeoutMs);
  if (fd < 0) {
    result.failure = Failure::connect;
    result.detail = std::strerror(errno);
    return result;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  result.failure = connectTo(fd, port);
  if (result.failure != Failure::none) {
    result.detail = std::strerror(errno);
    return result;
  }
  std::string_view left = request;
  while (!left.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE and
    // ending the process. The loop resends whatever a partial send left over.
    const auto sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      // EAGAIN here means SO_SNDTIMEO expired. A send of 0 bytes is also a send failure.
      result.failure = errno == EAGAIN ? Failure::timeout : Failure::send;
      result.detail = std::strerror(errno);
      return result;
    }
    left.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const auto count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count > 0) {
      bytes.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result.failure = errno == EAGAIN ? Failure::timeout : Failure::receive;
      result.detail = std::strerror(errno);
      // An error after some bytes have arrived, such as a reset partway through the answer, counts
      // as truncated rather than as a receive failure.
      if (result.failure == Failure::receive && !bytes.empty()) result.failure = Failure::truncated;
      return result;
    }
    break;  // the server closed: the answer is complete, or cut short
  }
  const auto headEnd = bytes.find("\r\n\r\n");
  if (bytes.empty()) {
    result.failure = Failure::receive;
    result.detail = "closed without an answer";
    return result;
  }
  // The answer needs the blank line that ends the head, and a status line starting with "HTTP/1.1
  // ".
  if (headEnd == std::string::npos || bytes.compare(0, 9, "HTTP/1.1 ") != 0) {
    result.failure = Failure::truncated;
    result.detail = "no complete head";
    return result;
  }
  // The status code follows the first 9 characters: "HTTP/1.1 200 OK" gives 200.
  result.status = std::atoi(bytes.c_str() + 9);
  std::optional<std::size_t> length;
  std::string_view head(bytes.data(), headEnd);
  // Walks the header lines after the status line. Each line runs from one CRLF to the next; the
  // last one runs to the end of the head. The header name is matched case-insensitively, and
  // exactly one space must follow the colon.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const auto next = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
    if (line.size() > 16 && strncasecmp(line.data(), "Content-Length: ", 16) == 0) {
      length = static_cast<std::size_t>(
          std::strtoull(std::string(line.substr(16)).c_str(), nullptr, 10));
    }
    at = next;
  }
  result.body = bytes.substr(headEnd + 4);
  // A missing or wrong Content-Length makes the answer truncated, even though status and body stay
  // filled in. A 40-byte body under "Content-Length: 120" reads "body of 40 bytes, Content-Length
  // 120".
  if (!length || *length != result.body.size()) {
    result.failure = Failure::truncated;
    result.detail = "body of " + std::to_string(result.body.size()) + " bytes, Content-Length " +
                    (length ? std::to_string(*length) : std::string("missing"));
  }
  return result;
}

// A complete POST to /mcp carrying the bearer key. "Connection: close" is what lets `exchange`
// treat the server closing the connection as the end of the answer.
std::string httpRequest(const Options& options, const std::string& body) {
  std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options.port) +
                        "\r\nAuthorization: Bearer " + options.key +
                        "\r\nAccept: application/json, text/event-stream"
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return request + body;
}

// ---- what each answer must be ------------------------------------------------------------------

struct Planned {
  std::string kind;  // call, list, init, ping
  std::string tool;
  std::string marker;
  json id;
  std::string body;
};

// Request n picks its kind from the mix. Only calls get a tool and a marker, e.g. "m-7" with the
// default prefix. Each n is handed out once per run, so markers do not repeat within a run.
Planned plan(const Options& options, long n, std::mt19937_64& random) {
  Planned p;
  p.kind = pick(options.mix, random);
  // Integer and text ids alternate: both kinds must come back as they were sent.
  p.id = n % 2 == 0 ? json(n) : json("r" + std::to_string(n));
  json message = {{"jsonrpc", "2.0"}, {"id", p.id}};
  if (p.kind == "call") {
    p.tool = pick(options.tools, random);
    p.marker = options.marker + "-" + std::to_string(n);
    message["method"] = "tools/call";
    message["params"] = {{"name", p.tool}, {"arguments", {{"marker", p.marker}}}};
  } else if (p.kind == "list") {
    message["method"] = "tools/list";
  } else if (p.kind == "init") {
    message["method"] = "initialize";
    message["params"] = {{"protocolVersion", "2025-06-18"},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", options.clientName}, {"version", "1"}}}};
  } else {
    message["method"] = "ping";
  }
  p.body = message.dump();
  return p;
}

// Empty when the answer is right, else what is wrong with it.
std::string check(const Planned& p, const Exchange& answer, std::size_t expectedTools) {
  // Any status other than 200 is a violation for every kind of request.
  if (answer.status != 200) return "status " + std::to_string(answer.status);
  // Parsing without exceptions: a body that is not JSON yields a value that is not an object, and
  // that case is caught on the next line.
  const json reply = json::parse(answer.body, nullptr, false);
  if (!reply.is_object()) return "body is not a JSON object";
  if (reply.value("jsonrpc", "") != "2.0") return "no jsonrpc 2.0";
  // The ids are compared as JSON values, so an integer 7 sent back as the text "7" does not match.
  if (!reply.contains("id") || reply["id"] != p.id) return "id does not match";
  if (!reply.contains("result") || !reply["result"].is_object()) return "no result object";
  const json& result = reply["result"];
  if (p.kind == "call") {
    if (result.value("isError", false)) return "isError set";
    const auto& content = result.value("content", json::array());
    if (!content.is_array() || content.empty() || content[0].value("type", "") != "text") {
      return "no text content";
    }
    // The text of a mac_uptime answer must itself be a JSON object with an uptime_seconds key.
    if (p.tool == "mac_uptime") {
      const json record = json::parse(content[0].value("text", ""), nullptr, false);
      if (!record.is_object() || !record.contains("uptime_seconds")) return "no uptime_seconds";
    }
  } else if (p.kind == "list") {
    const auto& tools = result.value("tools", json::array());
    // The list must have exactly as many tools as the first tools/list counted at startup, and
    // must include these three names.
    if (!tools.is_array() || tools.size() != expectedTools) return "tool list has wrong length";
    std::set<std::string> names;
    for (const auto& tool : tools) names.insert(tool.value("name", ""));
    for (const char* name : {"mac_uptime", "mac_status", "list_reminders"}) {
      if (!names.contains(name)) return std::string("tool list lacks ") + name;
    }
  } else if (p.kind == "init") {
    // An initialize answer must echo the protocol version sent, give the server name "Zulmo" and
    // set listChanged in its tools capability.
    if (result.value("protocolVersion", "") != "2025-06-18") return "wrong protocolVersion";
    if (result.value("serverInfo", json::object()).value("name", "") != "Zulmo") {
      return "wrong serverInfo";
    }
    const json tools = result.value("capabilities", json::object()).value("tools", json::object());
    if (!tools.value("listChanged", false)) return "no tools capability";
  } else if (!result.empty()) {
    return "ping result is not empty";
  }
  return {};
}

// ---- idle connections --------------------------------------------------------------------------

class IdleHolder {
 public:
  // Keeps a reference to the options, so the options must outlive the holder. `open_` maps each
  // socket to the time it was opened, and all the counters are guarded by `mutex_`.
  IdleHolder(const Options& options) : options_(options) {}

  void open(int count) {
    for (int i = 0; i < count; ++i) openOne();
  }

  // Watches for connections the server closes; reopens them when asked to.
  void watch(const std::atomic<bool>& stop) {
    // Each pass copies the open sockets under the lock, then polls without holding it. The 50 ms
    // poll timeout, or the 20 ms sleep when none are open, bounds how long it takes to notice
    // `stop`.
    while (!stop.load()) {
      std::vector<pollfd> entries;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [fd, opened] : open_) entries.push_back({fd, POLLIN, 0});
      }
      if (entries.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
      int reopen = 0;
      for (const auto& entry : entries) {
        if (entry.revents == 0) continue;
        char sink[256];
        // A non-blocking read. If it returns bytes, the server answered and the answer is counted.
        // If it returns 0, the server closed the connection. Any other error also counts as a
        // close. In all three cases the socket is closed and removed. Only EAGAIN or EINTR, a
        // wake-up with nothing to read, leaves it open.
        const auto count = ::recv(entry.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (count > 0) {
          std::lock_guard lock(mutex_);
          ++answered_;  // an answer to a half request would be a fault; counted, then dropped
        } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        }
        std::lock_guard lock(mutex_);
        auto found = open_.find(entry.fd);
        if (found == open_.end()) continue;
        // Records how many seconds the server kept this connection open.
        closedAfter_.push_back(std::chrono::duration<double>(Clock::now() - found->second).count());
        open_.erase(found);
        ::close(entry.fd);
        if (options_.idleReopen) ++reopen;
      }
      // Reopens run after the whole batch has been handled, one for each connection closed in it.
      // openOne takes the lock itself.
      for (int i = 0; i < reopen && !stop.load(); ++i) openOne();
    }
  }

  // Sorts the lifetimes, then picks by index: min(size-1, q*size). With 5 values, q = 0.5 picks
  // index 2. All values are 0 when none closed.
  void report() {
    std::lock_guard lock(mutex_);
    std::sort(closedAfter_.begin(), closedAfter_.end());
    auto at = [&](double q) {
      return closedAfter_.empty()
                 ? 0.0
                 : closedAfter_[std::min(closedAfter_.size() - 1,
                                         static_cast<std::size_t>(q * closedAfter_.size()))];
    };
    std::printf(
        "IDLE opened=%ld open_failed=%ld closed_by_server=%zu still_open=%zu answered=%ld "
        "closed_after_min_s=%.2f closed_after_p50_s=%.2f closed_after_max_s=%.2f\n",
        opened_, openFailed_, closedAfter_.size(), open_.size(), answered_,
        closedAfter_.empty() ? 0.0 : closedAfter_.front(), at(0.5),
        closedAfter_.empty() ? 0.0 : closedAfter_.back());
  }

  std::size_t closedCount() {
    std::lock_guard lock(mutex_);
    return closedAfter_.size();
  }

  // Runs without the lock; main joins the watcher before this point.
  ~IdleHolder() {
    for (const auto& [fd, opened] : open_) ::close(fd);
  }

 private:
  // A connection that fails to open is counted and not kept. In "partial" mode it sends a head
  // that declares a 100-byte body but sends only "{", so the server is left waiting for the rest.
  // In "silent" mode it sends nothing.
  void openOne() {
    const int fd = openSocket(options_.timeoutMs);
    if (fd < 0 || connectTo(fd, options_.port) != Failure::none) {
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mutex_);
      ++openFailed_;
      return;
    }
    if (options_.idleMode == "partial") {
      const std::string half =
          "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options_.port) +
          "\r\nContent-Length: 100\r\n\r\n{";
      ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    std::lock_guard lock(mutex_);
    // Only connections that actually connected are recorded and watched.
    open_.emplace(fd, Clock::now());
    ++opened_;
  }

  const Options& options_;
  std::mutex mutex_;
  std::map<int, Clock::time_point> open_;
  std::vector<double> closedAfter_;
  long opened_ = 0;
  long openFailed_ = 0;
  long answered_ = 0;
};

// ---- the load ----------------------------------------------------------------------------------

struct Totals {
  // Each worker adds its own counts here once, under the mutex, when it finishes.
  std::mutex mutex;
  std::map<std::string, long> okByKind;
  std::map<std::string, long> failures;  // by failure kind
  long violations = 0;
  std::vector<double> latencyMs;
  std::vector<std::string> acked;
  std::vector<std::string> unacked;  // calls sent whose answer never arrived
};

// Sends tools/list up to 50 times, 100 ms apart, which also waits for a server that is still
// starting. Returns 0 if no attempt gives a 200 answer with a tools array; main then exits 1.
std::size_t expectedToolCount(const Options& options) {
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"tools/list"})";
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto answer = exchange(options.port, httpRequest(options, body), options.timeoutMs);
    if (answer.failure == Failure::none && answer.status == 200) {
      const json reply = json::parse(answer.body, nullptr, false);
      if (reply.is_object()) {
        const json tools = reply.value("result", json::object()).value("tools", json());
        if (tools.is_array()) return tools.size();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// Milliseconds from spawning `command` to its first 200 answer to ping, or -1 (10 s at most).
double measureStartup(const Options& options, std::vector<std::string> command) {
  // The pointers point into `command`, which was taken by value and lives until the function
  // returns. The array ends with null, as the spawn call requires.
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string ping = httpRequest(options, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  pid_t child = 0;
  // The clock starts before the spawn, so the time to start the process counts toward the result.
  const auto begin = Clock::now();
  // Searches PATH for the command. If spawning fails, -1 is returned and there is no child to
  // stop.
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double ms = -1;
  // A ping every millisecond, each allowed 1 s, until one gets a 200 answer or 10 s have passed
  // since the spawn.
  while (Clock::now() - begin < std::chrono::seconds(10)) {
    const Exchange answer = exchange(options.port, ping, 1000);
    if (answer.failure == Failure::none && answer.status == 200) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  return ms;
}

int usage() {
  std::cerr << "usage: zulmo_load --port P (--key K | --key-file F) [options; see the source]\n";
  return 2;
}

}  // namespace

// Options must come before --startup: everything after it, minus an optional leading "--", is
// taken as the command.
int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::vector<std::string>> startupCommand;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the flag. A flag with no value after it exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::cerr << "zulmo_load: " << a << " needs a value\n";
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--port")
      options.port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (a == "--key")
      options.key = value();
    else if (a == "--key-file") {
      std::ifstream file(value());
      // Only the first line of the key file is used as the key.
      std::getline(file, options.key);
    } else if (a == "--clients")
      options.clients = std::stoi(value());
    else if (a == "--requests")
      options.requests = std::stol(value());
    else if (a == "--mix")
      options.mix = parseWeights(value());
    else if (a == "--tools")
      options.tools = parseWeights(value());
    else if (a == "--marker")
      options.marker = value();
    else if (a == "--acked")
      options.ackedFile = value();
    else if (a == "--until-down")
      options.untilDown = true;
    else if (a == "--timeout-ms")
      options.timeoutMs = std::stoi(value());
    else if (a == "--idle")
      options.idle = std::stoi(value());
    else if (a == "--idle-mode")
      options.idleMode = value();
    else if (a == "--idle-reopen")
      options.idleReopen = true;
    else if (a == "--idle-settle-ms")
      options.idleSettleMs = std::stoi(value());
    else if (a == "--idle-wait-close-ms")
      options.idleWaitCloseMs = std::stoi(value());
    else if (a == "--client-name")
      options.clientName = value();
    else if (a == "--startup") {
      if (i + 1 < args.size() && args[i + 1] == "--") ++i;
      startupCommand.emplace(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else
      return usage();
  }
  if (startupCommand) {
    // The startup mode needs a port, a key and a command. It exits 1 when the command never
    // answered.
    if (options.port == 0 || options.key.empty() || startupCommand->empty()) return usage();
    const double ms = measureStartup(options, *startupCommand);
    std::printf("STARTUP ms=%.1f\n", ms);
    return ms < 0 ? 1 : 0;
  }
  // Weight lists can end up empty after parsing, e.g. "--mix call:0", which also gives the usage.
  if (options.port == 0 || options.key.empty() || options.mix.empty() || options.tools.empty()) {
    return usage();
  }

  // The expected tool count is taken before any load. The same call waits for the server to come
  // up.
  const std::size_t toolCount = expectedToolCount(options);
  if (toolCount == 0) {
    std::cerr << "zulmo_load: no tools/list answer from port " << options.port << "\n";
    return 1;
  }

  IdleHolder idle(options);
  std::atomic<bool> stopIdle{false};
  std::thread idleWatcher;
  // The idle connections are opened and watched before the load. The settle wait gives the server
  // time to hold them while the load runs.
  if (options.idle > 0) {
    idle.open(options.idle);
    idleWatcher = std::thread([&] { idle.watch(stopIdle); });
    std::this_thread::sleep_for(std::chrono::milliseconds(options.idleSettleMs));
  }

  Totals totals;
  // A shared counter hands each request number from 0 to requests-1 to exactly one worker.
  std::atomic<long> next{0};
  const auto started = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < options.clients; ++w) {
    workers.emplace_back([&, w] {
      // Each worker gets its own seed, derived from its index.
      std::mt19937_64 random(static_cast<std::uint64_t>(w) * 7919 + 17);
      std::map<std::string, long> ok;
      std::map<std::string, long> failures;
      std::vector<double> latency;
      std::vector<std::string> acked;
      std::vector<std::string> unacked;
      long violations = 0;
      for (;;) {
        const long n = next.fetch_add(1);
        if (n >= options.requests) break;
        const Planned p = plan(options, n, random);
        const auto begin = Clock::now();
        const Exchange answer =
            exchange(options.port, httpRequest(options, p.body), options.timeoutMs);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // A transport failure is counted under its name, and a call's marker goes to the
        // unacknowledged list. Without --until-down it is a violation and the worker goes on; with
        // --until-down the worker stops.
        if (answer.failure != Failure::none) {
          ++failures[failureName(answer.failure)];
          if (!p.marker.empty()) unacked.push_back(p.marker);
          if (!options.untilDown) {
            ++violations;
            std::cerr << "VIOLATION request " << n << " (" << p.kind
                      << "): " << failureName(answer.failure) << ": " << answer.detail << "\n";
            continue;
          }
          break;  // the server is going down: this client stops
        }
        // A complete but wrong answer is a violation even under --until-down. Its marker is listed
        // as neither acknowledged nor unacknowledged.
        if (auto wrong = check(p, answer, toolCount); !wrong.empty()) {
          ++violations;
          std::cerr << "VIOLATION request " << n << " (" << p.kind << " " << p.tool
                    << "): " << wrong << ": " << answer.body.substr(0, 300) << "\n";
          continue;
        }
        // Only answers that pass the check count toward the totals, the latencies and the
        // acknowledged markers.
        ++ok[p.kind];
        latency.push_back(ms);
        if (!p.marker.empty()) acked.push_back(p.marker);
      }
      std::lock_guard lock(totals.mutex);
      for (const auto& [k, v] : ok) totals.okByKind[k] += v;
      for (const auto& [k, v] : failures) totals.failures[k] += v;
      totals.violations += violations;
      totals.latencyMs.insert(totals.latencyMs.end(), latency.begin(), latency.end());
      totals.acked.insert(totals.acked.end(), acked.begin(), acked.end());
      totals.unacked.insert(totals.unacked.end(), unacked.begin(), unacked.end());
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // Waits up to idleWaitCloseMs, or until as many closes as idle connections were opened have been
  // seen; with a wait of 0 it does not wait. The watcher is then stopped and joined.
  if (options.idle > 0) {
    // Optionally give the server time to close what it holds (its request deadline).
    const auto until = Clock::now() + std::chrono::milliseconds(options.idleWaitCloseMs);
    while (Clock::now() < until && idle.closedCount() < static_cast<std::size_t>(options.idle)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopIdle = true;
    idleWatcher.join();
  }

  if (!options.ackedFile.empty()) {
    std::ofstream out(options.ackedFile);
    for (const auto& marker : totals.acked) out << marker << "\n";
    // Markers without an answer go to a file beside the acked one, its name ending in ".unacked".
    std::ofstream unackedOut(options.ackedFile + ".unacked");
    for (const auto& marker : totals.unacked) unackedOut << marker << "\n";
  }

  long answered = 0;
  for (const auto& [k, v] : totals.okByKind) answered += v;
  long failed = 0;
  for (const auto& [k, v] : totals.failures) failed += v;
  auto& lat = totals.latencyMs;
  std::sort(lat.begin(), lat.end());
  // Same index rule as the idle report: with 1000 latencies, p99 is index 990.
  auto percentile = [&](double q) {
    return lat.empty() ? 0.0
                       : lat[std::min(lat.size() - 1, static_cast<std::size_t>(q * lat.size()))];
  };
  // Requests per second count only the answers that passed, over the time of the load alone; the
  // idle wait after it is excluded.
  std::printf(
      "LOAD answered=%ld failed=%ld violations=%ld seconds=%.2f rps=%.0f calls_acked=%zu "
      "calls_unacked=%zu",
      answered, failed, totals.violations, seconds, answered / seconds, totals.acked.size(),
      totals.unacked.size());
  for (const auto& [k, v] : totals.okByKind) std::printf(" ok_%s=%ld", k.c_str(), v);
  for (const auto& [k, v] : totals.failures) std::printf(" fail_%s=%ld", k.c_str(), v);
  std::printf("\nLATENCY p50_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", percentile(0.5),
              percentile(0.9), percentile(0.99), lat.empty() ? 0.0 : lat.back());
  if (options.idle > 0) idle.report();
  std::fflush(stdout);
  // Only violations fail the run. Under --until-down, transport failures are counted but leave the
  // exit status at 0.
  return totals.violations > 0 ? 1 : 0;
}
