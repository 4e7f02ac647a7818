#include "mcpkit/mesh/mesh_gate.h"

#include <gtest/gtest.h>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/core/tool.h"

namespace zulmo {
namespace {

class Turned : public DisabledTools {
 public:
  bool contains(std::string_view name) const override { return off.contains(name); }
  std::set<std::string, std::less<>> snapshot() const override { return off; }
  std::error_code set(const std::string& name, bool enabled) override {
    if (enabled) {
      off.erase(name);
    } else {
      off.insert(name);
    }
    return {};
  }
  std::set<std::string, std::less<>> off;
};

// While the integration's own switch is off, its tools are refused naming that switch, not the
// per-tool one the user may already have on.
TEST(MeshGate, TheIntegrationsSwitchIsNamedWhileItIsOff) {
  auto inner = std::make_shared<Turned>();
  bool on = false;
  MeshGate gate(inner, {"ask_mac", "list_nearby_macs"}, [&] { return on; });
  EXPECT_TRUE(gate.contains("ask_mac"));
  EXPECT_EQ(gate.refusal("ask_mac"), std::string(kNearbyOffRefusal));
  EXPECT_EQ(gate.refusal("mac_status"), std::nullopt);
  ASSERT_FALSE(gate.set("ask_mac", true));  // `zulmo tool ask_mac on` while it is off
  EXPECT_TRUE(gate.contains("ask_mac"));
  EXPECT_EQ(gate.refusal("ask_mac"), std::string(kNearbyOffRefusal));

  on = true;
  EXPECT_FALSE(gate.contains("ask_mac"));
  EXPECT_EQ(gate.refusal("ask_mac"), std::nullopt);
  ASSERT_FALSE(gate.set("ask_mac", false));
  EXPECT_TRUE(gate.contains("ask_mac"));
  EXPECT_EQ(gate.refusal("ask_mac"), std::nullopt);  // its own switch: the usual text

  // Such a refusal is no use of the tool in the usage counts.
  AuditEntry refused;
  refused.client = "Claude";
  refused.tool = "ask_mac";
  refused.outcome = auditOutcome(ToolResult::failure(std::string(kNearbyOffRefusal)));
  EXPECT_FALSE(countsAsToolUse(refused));
}

}  // namespace
}  // namespace zulmo
