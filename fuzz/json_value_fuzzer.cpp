// Tool arguments as the request service reads them: JSONValue::fromJSON over a parsed document
// (data URLs detected in every string), parseDataURL on the raw text, and the audit summary of
// the arguments.
//
// Invariants: a data value survives dataURL and parseDataURL unchanged; a value survives toJSON
// and fromJSON unchanged, also through the text form; the audit summary is valid UTF-8; a double's
// summary text reads back as the same double.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/json_value.h"
#include "mcpkit/core/tool.h"

namespace zulmo {
namespace {

void checkDataURL(const JSONData& data) {
  ZULMO_FUZZ_CHECK(!data.mediaType.empty());
  const auto again = parseDataURL(dataURL(data));
  ZULMO_FUZZ_CHECK(again && *again == data);
}

// Walks the value without recursion and checks every data value and double in it.
void checkLeaves(const JSONValue& root) {
  std::vector<const JSONValue*> pending{&root};
  while (!pending.empty()) {
    const JSONValue* value = pending.back();
    pending.pop_back();
    if (const auto* data = value->dataValue()) checkDataURL(*data);
    if (const auto number = value->doubleValue()) {
      const std::string text = auditDoubleText(*number);
      ZULMO_FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == *number);
    }
    if (const auto* array = value->arrayValue()) {
      for (const auto& item : *array) pending.push_back(&item);
    }
    if (const auto* object = value->objectValue()) {
      for (const auto& [key, item] : *object) pending.push_back(&item);
    }
  }
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view text = fuzz::asText(data, size);

  if (const auto url = parseDataURL(text)) {
    ZULMO_FUZZ_CHECK(text.starts_with("data:"));
    checkDataURL(*url);
  }

  const auto document = parseJSON(text);
  if (!document) return 0;
  const JSONValue value = JSONValue::fromJSON(*document);
  checkLeaves(value);
  ZULMO_FUZZ_CHECK(JSONValue::fromJSON(value.toJSON()) == value);
  const auto reparsed = parseJSON(dumpJSON(value.toJSON()));
  ZULMO_FUZZ_CHECK(reparsed && JSONValue::fromJSON(*reparsed) == value);

  if (const auto* arguments = value.objectValue()) {
    ZULMO_FUZZ_CHECK(isValidUTF8(auditArgumentSummary(*arguments)));
  }
  ZULMO_FUZZ_CHECK(isValidUTF8(auditValueText(value)));
  return 0;
}
