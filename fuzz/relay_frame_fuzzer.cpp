// A WebSocket text message as it arrives down the relay tunnel: parseRelayRequestFrame, then the
// reply frame for its id.
//
// Invariants: a frame that parses has a request for "/mcp" unless it names a path of its own (and
// then the path it named, with no "?" left in it), a method and none of the dropped header fields,
// and a body only when it is non-empty; its reply frame is one JSON object whose id is the
// frame's id.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/relay/relay_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto text = fuzz::asText(data, size);

  if (const auto frame = parseRelayRequestFrame(text)) {
    const auto document = parseJSON(text);
    const auto named = document->find("path");
    ZULMO_FUZZ_CHECK(frame->request.path.has_value());
    if (named == document->end()) {
      ZULMO_FUZZ_CHECK(frame->request.path == "/mcp" && !frame->request.query);
    } else if (named->is_string()) {
      // A path as the relay sends it: path and query put together again give what it named.
      const auto& target = named->get_ref<const std::string&>();
      const auto joined =
          *frame->request.path + (frame->request.query ? "?" + *frame->request.query : "");
      if (target.starts_with('/')) {
        ZULMO_FUZZ_CHECK(frame->request.path->find('?') == std::string::npos);
        ZULMO_FUZZ_CHECK(joined == target);
      }
    } else {
      ZULMO_FUZZ_CHECK(frame->request.path->empty());
    }
    ZULMO_FUZZ_CHECK(!frame->request.publicOrigin);
    ZULMO_FUZZ_CHECK(!frame->request.body || !frame->request.body->empty());
    for (const auto& field : frame->request.headers.fields()) {
      const auto& name = field.first;  // clang before 16 cannot capture a structured binding
      ZULMO_FUZZ_CHECK(
          std::none_of(kRelayDroppedHeaders.begin(), kRelayDroppedHeaders.end(),
                       [&](std::string_view d) { return equalsIgnoringCase(name, d); }));
    }
    HTTPResponse response = HTTPResponse::data(frame->request.body.value_or(""));
    const auto reply = parseJSON(relayReplyFrame(frame->id, response));
    ZULMO_FUZZ_CHECK(reply && reply->is_object());
    ZULMO_FUZZ_CHECK((*reply)["id"] == frame->id);
  }
  return 0;
}
