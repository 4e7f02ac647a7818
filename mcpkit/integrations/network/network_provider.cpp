/*
 * Implements the "network" tool provider's two tools. network_info asks a NetworkStatusSource for
 * the primary interface, its addresses and Wi-Fi state, then condenses them into one NetworkInfo
 * record. check_process takes a listing from a ProcessTable, parses its "pid pcpu pmem name" lines
 * and swaps each name for the program's path when they agree. It then keeps the processes whose
 * command contains the wanted name, ignoring ASCII case. Both tools do their reading inside
 * runBlocking, and any exception there becomes a failure result instead of escaping the coroutine.
 */
#include "mcpkit/integrations/network/network_provider.h"

#include <charconv>
#include <utility>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

constexpr std::string_view kNoName = "check_process needs a \"name\" to look for.";
constexpr std::string_view kNoList = "This computer could not list its processes just now.";

// Only ASCII A to Z are folded; every other byte, including the bytes of UTF-8 characters, passes
// unchanged, so case is ignored for ASCII letters alone.
std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then digits.
std::optional<std::int64_t> integerPart(std::string_view text) {
  std::string_view digits = text;
  // from_chars rejects a leading '+', so the sign is stripped here and applied after parsing:
  // "-42" parses "42" and returns -42.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // An empty text or a lone sign is not a number.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
  }
  std::int64_t value = 0;
  const bool negative = text.front() == '-';
  const std::string unsigned_(digits);
  const auto [end, error] =
      std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), value);
  // A digit run too long for int64 makes from_chars report an error, so the part is rejected
  // rather than wrapped.
  if (error != std::errc() || end != unsigned_.data() + unsigned_.size()) return std::nullopt;
  return negative ? -value : value;
}

// An optional sign, digits with at most one decimal point, and an optional exponent.
std::optional<double> numberPart(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  // body is the text after the sign, handed whole to from_chars: "+1.5e2" gives body "1.5e2",
  // which parses to 150.
  const std::string_view body = rest;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < rest.size() && isDigit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && isDigit(rest[i])) ++i, ++digits;
  }
  // digits counts both sides of the point, so ".5" and "5." pass and a lone "." fails.
  if (digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    const std::size_t start = j;
    while (j < rest.size() && isDigit(rest[j])) ++j;
    // An 'e' with no exponent digits after it, as in "1e" or "1e+", rejects the part.
    if (j == start) return std::nullopt;
    i = j;
  }
  // Any trailing text, such as the '%' in "1.5%", rejects the whole part.
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return text.front() == '-' ? -value : value;
}

// At most four parts split at single spaces, empty parts dropped and not counted; the fourth part
// is the rest of the line after the third split.
std::vector<std::string_view> splitFour(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splitting stops once three parts are taken, so the name keeps its inner spaces: "12 0.5 1.0 my
  // app" gives "12", "0.5", "1.0" and "my app".
  for (std::size_t i = 0; i < line.size() && parts.size() < 3; ++i) {
    if (line[i] != ' ') continue;
    if (i > start) parts.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  // With padded columns the fourth part can start with spaces, for example "  my app";
  // parseProcessList trims them.
  if (start < line.size()) parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

nlohmann::json NetworkInfo::toJSON() const {
  nlohmann::json record = {{"online", online}};
  if (interface) record["interface"] = *interface;
  if (ipv4) record["ipv4"] = *ipv4;
  if (ipv6) record["ipv6"] = *ipv6;
  if (wifiSsid) record["wifiSsid"] = *wifiSsid;
  if (wifiSignalDbm) record["wifiSignalDbm"] = *wifiSignalDbm;
  return record;
}

NetworkInfo NetworkInfo::gather(const NetworkStatusSource& source) {
  NetworkInfo info;
  info.interface = source.primaryInterface();
  if (const auto entries = source.addresses()) {
    for (const auto& entry : *entries) {
      // With a primary interface, only its own entries count; without one, every entry except the
      // loopback ones is used.
      if (info.interface ? entry.interface != *info.interface : entry.loopback) continue;
      using Family = InterfaceAddress::Family;
      if (entry.family != Family::ipv4 && entry.family != Family::ipv6) continue;
      if (!entry.numericHost) continue;
      std::string host = *entry.numericHost;
      // The zone suffix is cut, so "fe80::1%eth0" becomes "fe80::1" before the link-local test.
      if (const auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
      if (entry.family == Family::ipv4) {
        if (!info.ipv4) info.ipv4 = std::move(host);
      } else if (!lowered(host).starts_with("fe80") && !info.ipv6) {
        info.ipv6 = std::move(host);
      }
    }
  }
  if (const auto wifi = source.wifi()) {
    // A signal of 0 means the level is unknown, so it is left out of the record rather than
    // reported as 0 dBm.
    if (wifi->signalDbm != 0) info.wifiSignalDbm = wifi->signalDbm;
    info.wifiSsid = wifi->ssid;
  }
  // Being online needs both a primary interface and at least one kept address; an interface with
  // no usable address reads as offline.
  info.online = info.interface.has_value() && (info.ipv4 || info.ipv6);
  return info;
}

nlohmann::json ProcInfo::toJSON() const {
  return {
      {"pid", pid}, {"cpuPercent", cpuPercent}, {"memPercent", memPercent}, {"command", command}};
}

nlohmann::json ProcessCheck::toJSON() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& match : matches) list.push_back(match.toJSON());
  return {{"name", name}, {"running", running}, {"matches", std::move(list)}};
}

NetworkProvider::NetworkProvider(std::shared_ptr<const NetworkStatusSource> network,
                                 std::shared_ptr<const ProcessTable> processes)
    : network_(std::move(network)), processes_(std::move(processes)) {}

std::vector<ToolDefinition> NetworkProvider::tools() const {
  ToolDefinition info;
  info.name = "network_info";
  info.description =
      "Check how this computer is connected: its IP addresses, the active network, whether it is "
      "online, and the Wi-Fi name and signal.";
  info.inputSchema = noArguments();
  info.annotations = toolHints(true, std::nullopt, std::nullopt);

  ToolDefinition check;
  check.name = "check_process";
  check.description =
      "Check whether a program is running on this computer by name, and get its process ids and "
      "how "
      "much CPU and memory it is using. Good for \"did my render finish?\".";
  check.inputSchema = object(
      {{"name", property("string", "Part of the program's name, like \"Blender\" or \"node\".")}},
      {"name"});
  check.annotations = toolHints(true, std::nullopt, std::nullopt);
  return {std::move(info), std::move(check)};
}

Task<ToolResult> NetworkProvider::call(std::string name, JSONObject arguments) {
  if (name == "check_process") co_return co_await checkProcess(arguments);
  if (name != "network_info") co_return unknownTool(name);
  // The lambda holds its own copy of the shared pointer, so the source stays alive while the work
  // runs on the blocking pool.
  auto gather = [network = network_] { return NetworkInfo::gather(*network).toJSON(); };
  nlohmann::json record;
  try {
    // Exceptions from gathering or from building the JSON are caught here and turned into a
    // failure result.
    record = co_await runBlocking(std::move(gather));
  } catch (...) {
    co_return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
  co_return jsonResult(record);
}

Task<ToolResult> NetworkProvider::checkProcess(const JSONObject& arguments) {
  const auto wanted = trimmedTextArgument(arguments, "name");
  // A name that is absent, or that trimmedTextArgument returns nothing for, gets the missing-name
  // message.
  if (!wanted) co_return ToolResult::failure(std::string(kNoName));

  ProcessTable::Listing listing;
  try {
    listing = co_await processes_->list();
  } catch (...) {
    co_return ToolResult::failure(std::string(kNoList));
  }
  // A nonzero status means the lister failed. The result is the same failure a thrown exception
  // gives, and nothing is parsed.
  if (listing.status != 0) co_return ToolResult::failure(std::string(kNoList));

  // Matching runs off the coroutine's thread, so the lambda owns the listing text, a shared
  // pointer to the table and the needle, lowered once.
  auto match = [processes = processes_, output = std::move(listing.output),
                needle = lowered(*wanted)] {
    std::vector<ProcInfo> matches;
    for (auto& process : parseProcessList(output)) {
      // executablePath may block briefly, which is one reason this loop runs inside runBlocking.
      process.command = commandFor(process.command, processes->executablePath(process.pid));
      if (lowered(process.command).find(needle) != std::string::npos) {
        matches.push_back(std::move(process));
      }
    }
    return matches;
  };
  ProcessCheck check{*wanted, false, {}};
  try {
    check.matches = co_await runBlocking(std::move(match));
  } catch (...) {
    co_return ToolResult::failure(std::string(kNoList));
  }
  // running is true when at least one process matched; an empty match list is still a successful
  // result.
  check.running = !check.matches.empty();
  co_return jsonResult(check);
}

Task<PermissionState> NetworkProvider::permissionState() { co_return PermissionState::granted; }

std::vector<ProcInfo> NetworkProvider::parseProcessList(std::string_view output) {
  std::vector<ProcInfo> processes;
  std::size_t start = 0;
  // Using <= lets the last line be read when it has no trailing newline. When the output ends with
  // '\n', the final pass sees an empty line and skips it.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const auto parts = splitFour(line);
    // Lines with fewer than four parts, such as a bare pid, are skipped rather than failing the
    // listing.
    if (parts.size() != 4) continue;
    const auto pid = integerPart(parts[0]);
    const auto cpu = numberPart(parts[1]);
    const auto mem = numberPart(parts[2]);
    if (!pid || !cpu || !mem) continue;
    // trim removes the padding splitFour leaves at the start of the name, and any trailing
    // whitespace.
    processes.push_back({*pid, *cpu, *mem, std::string(trim(parts[3], kWhitespaceAndNewlines))});
  }
  return processes;
}

std::string NetworkProvider::commandFor(const std::string& listedName,
                                        const std::optional<std::string>& executablePath) {
  // Without a readable path, or with an empty listed name, the listed name is used unchanged.
  if (!executablePath || listedName.empty()) return listedName;
  const auto slash = executablePath->rfind('/');
  const std::string_view file = slash == std::string::npos
                                    ? std::string_view(*executablePath)
                                    : std::string_view(*executablePath).substr(slash + 1);
  // For example, listed "render-worker-l" and path "/opt/app/render-worker-long" give the full
  // path, so a search for "long" can match. A path whose file name does not start with the listed
  // name keeps the listed name.
  return file.starts_with(listedName) ? *executablePath : listedName;
}

}  // namespace zulmo
