#pragma once
// NetworkProvider ("network"): how this machine is connected (network_info) and whether a program
// is running (check_process). It changes nothing, needs no permission and keeps no state: every
// call gathers its facts afresh through its ports, on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/network/network_status_source.h"
#include "mcpkit/integrations/network/process_table.h"

namespace zulmo {

struct NetworkInfo {
  std::optional<std::string> interface;
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;  // never link-local, without zone suffix
  bool online = false;              // a primary interface and at least one address
  std::optional<std::string> wifiSsid;
  std::optional<std::int64_t> wifiSignalDbm;

  // Field names as keys (camel case); absent fields left out.
  nlohmann::json toJSON() const;

  // Addresses come from the primary interface only, or from every interface but the loopback one
  // when there is no primary interface; the first IPv4 and the first IPv6 address that is not
  // link-local are kept.
  static NetworkInfo gather(const NetworkStatusSource& source);
};

struct ProcInfo {
  std::int64_t pid = 0;
  double cpuPercent = 0;
  double memPercent = 0;
  std::string command;

  nlohmann::json toJSON() const;
  bool operator==(const ProcInfo&) const = default;
};

struct ProcessCheck {
  std::string name;
  bool running = false;
  std::vector<ProcInfo> matches;

  nlohmann::json toJSON() const;
};

class NetworkProvider : public ToolProvider {
 public:
  NetworkProvider(std::shared_ptr<const NetworkStatusSource> network,
                  std::shared_ptr<const ProcessTable> processes);

  std::string name() const override { return "network"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

  // The lister's lines that read as "pid pcpu pmem name", in order; other lines are skipped.
  static std::vector<ProcInfo> parseProcessList(std::string_view output);
  // The command a user matches on: the program's full path when it is the program the lister
  // named (its file name begins with the name, which the lister may have cut short), else the name
  // (a script, a renamed process, a path that cannot be read).
  static std::string commandFor(const std::string& listedName,
                                const std::optional<std::string>& executablePath);

 private:
  Task<ToolResult> checkProcess(const JSONObject& arguments);

  std::shared_ptr<const NetworkStatusSource> network_;
  std::shared_ptr<const ProcessTable> processes_;
};

}  // namespace zulmo
