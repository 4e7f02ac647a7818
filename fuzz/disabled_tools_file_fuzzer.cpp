// "disabled-tools.json" as DisabledToolsStore loads it.
//
// Invariants: contains() agrees with snapshot(); after one change the rewritten file loads back to
// the same set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "mcpkit/stores/disabled_tools_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "disabled-tools.json";
  fuzz::writeScratchFile(path, fuzz::asText(data, size));

  DisabledToolsStore store(path);
  auto names = store.snapshot();
  for (const auto& name : names) ZULMO_FUZZ_CHECK(store.contains(name));

  // Turning a listed tool on, or an unlisted one off, always rewrites the file.
  const std::string changed = names.empty() ? std::string("mac_status") : *names.begin();
  const bool enable = !names.empty();
  ZULMO_FUZZ_CHECK(store.set(changed, enable) == std::error_code());
  if (enable) {
    names.erase(changed);
  } else {
    names.insert(changed);
  }
  ZULMO_FUZZ_CHECK(store.snapshot() == names);
  ZULMO_FUZZ_CHECK(DisabledToolsStore(path).snapshot() == names);
  return 0;
}
