// The small text readers that see outside bytes: base64 and percent decoding (data URLs), UTF-8
// validation and repair (audit text, key file), ISO 8601 date-times and the tools' date arguments.
//
// Invariants: decoding inverts encoding; a strict base64 text is four characters for every three
// bytes; percent decoding gives UTF-8; repaired text is UTF-8, and valid text is left as it is;
// character prefixes are UTF-8 prefixes of the right length; a parsed date-time written out and
// read again gives the same second.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_date.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zulmo::fuzz::useUTC();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view bytes = fuzz::asText(data, size);

  ZULMO_FUZZ_CHECK(base64Decode(base64Encode(bytes)) == bytes);
  if (const auto decoded = base64Decode(bytes)) {
    ZULMO_FUZZ_CHECK(base64Encode(*decoded).size() == bytes.size());
  }
  if (const auto decoded = percentDecode(bytes)) {
    ZULMO_FUZZ_CHECK(isValidUTF8(*decoded));
    ZULMO_FUZZ_CHECK(decoded->size() <= bytes.size());
  }

  const std::string repaired = repairUTF8(bytes);
  ZULMO_FUZZ_CHECK(isValidUTF8(repaired));
  ZULMO_FUZZ_CHECK(repairUTF8(repaired) == repaired);
  if (isValidUTF8(bytes)) {
    ZULMO_FUZZ_CHECK(repaired == bytes);
    const std::size_t count = characterCount(bytes);
    const std::size_t half = count / 2;
    const std::string_view prefix = prefixCharacters(bytes, half);
    ZULMO_FUZZ_CHECK(bytes.starts_with(prefix));
    ZULMO_FUZZ_CHECK(isValidUTF8(prefix));
    ZULMO_FUZZ_CHECK(characterCount(prefix) == half);
    ZULMO_FUZZ_CHECK(prefixCharacters(bytes, count) == bytes);
  }
  ZULMO_FUZZ_CHECK(hexLower(bytes).size() == 2 * bytes.size());
  const std::string_view trimmed = trim(bytes, kWhitespaceAndNewlines);
  ZULMO_FUZZ_CHECK(trimmed.empty() ||
                   (kWhitespaceAndNewlines.find(trimmed.front()) == std::string_view::npos &&
                    kWhitespaceAndNewlines.find(trimmed.back()) == std::string_view::npos));

  if (const auto time = parseISO8601(bytes)) {
    const auto second = std::chrono::floor<std::chrono::seconds>(*time);
    const std::string written = iso8601(*time);
    // Offsets can carry a time just outside the years a four-digit text can hold.
    const auto year =
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(second)).year();
    if (year >= std::chrono::year(0) && year <= std::chrono::year(9999)) {
      const auto again = parseISO8601(written);
      ZULMO_FUZZ_CHECK(again && *again == second);
    }
  }
  try {
    const TimePoint start = ToolDate::normalizedStart(bytes);
    if (ToolDate::isDateOnly(bytes)) {
      ZULMO_FUZZ_CHECK(std::chrono::floor<std::chrono::days>(start) == start);  // UTC midnight
    }
  } catch (const ToolDateError& error) {
    ZULMO_FUZZ_CHECK(error.text == bytes);
  }
  return 0;
}
