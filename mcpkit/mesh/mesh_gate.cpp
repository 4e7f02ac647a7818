/*
 * Wraps another DisabledTools. A fixed set of tools counts as turned off while on() reads false;
 * everything else is answered as the inner set answers it.
 */
#include "mcpkit/mesh/mesh_gate.h"

#include <utility>

#include "mcpkit/activity/call_refusal.h"

namespace zulmo {

MeshGate::MeshGate(std::shared_ptr<DisabledTools> inner, std::set<std::string, std::less<>> tools,
                   std::function<bool()> on)
    : inner_(std::move(inner)), tools_(std::move(tools)), on_(std::move(on)) {}

bool MeshGate::contains(std::string_view name) const {
  if (tools_.contains(name) && !on_()) return true;
  return inner_ && inner_->contains(name);
}

std::set<std::string, std::less<>> MeshGate::snapshot() const {
  auto names = inner_ ? inner_->snapshot() : std::set<std::string, std::less<>>{};
  if (!on_()) names.insert(tools_.begin(), tools_.end());
  return names;
}

std::optional<std::string> MeshGate::refusal(std::string_view name) const {
  if (tools_.contains(name) && !on_()) return std::string(kNearbyOffRefusal);
  return inner_ ? inner_->refusal(name) : std::nullopt;
}

// Choices always go to the inner set, gated tools included. With no inner set there is nowhere to
// keep them, and the call reports no error.
std::error_code MeshGate::set(const std::string& name, bool enabled) {
  return inner_ ? inner_->set(name, enabled) : std::error_code{};
}

}  // namespace zulmo
