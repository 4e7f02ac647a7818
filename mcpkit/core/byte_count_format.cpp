/*
 * Formats a byte count by first picking the largest unit the count reaches, then rounding to that
 * unit's fraction digits with integer long division. When rounding carries the whole part up to
 * the base, the loop moves one unit higher and rounds again.
 */
#include "mcpkit/core/byte_count_format.h"

#include <array>

namespace zulmo {
namespace {

constexpr std::array<const char*, 7> kUnitNames{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
constexpr std::array<int, 7> kFractionDigits{0, 0, 1, 2, 2, 2, 2};
constexpr std::size_t kLargestUnit = kUnitNames.size() - 1;

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace

std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  const std::uint64_t base = style == ByteCountStyle::file ? 1000 : 1024;
  if (bytes < base) return grouped(bytes) + " bytes";

  std::size_t unit = 0;
  std::uint64_t divisor = 1;
  // Stops at EB, so the divisor never goes past the base to the sixth power.
  while (unit < kLargestUnit && bytes / divisor >= base) {
    divisor *= base;
    ++unit;
  }
  for (;;) {
    // bytes / divisor to the unit's fraction digits by long division, exact in 64 bits: the
    // remainder stays below divisor (at most 1024^6), so ten times it still fits.
    const int digits = kFractionDigits[unit];
    std::uint64_t whole = bytes / divisor;
    std::uint64_t rest = bytes % divisor;
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) {
      rest *= 10;
      fraction = fraction * 10 + rest / divisor;
      rest %= divisor;
      scale *= 10;
    }
    // Compares rest with divisor - rest instead of doubling rest, which keeps the half-way test
    // within 64 bits. For 999,999 bytes in file style, KB rounds 999.999 up to 1000, which reaches
    // the base, so the next pass gives 1 MB.
    if (rest >= divisor - rest) {  // half or more: away from zero
      if (++fraction == scale) {
        fraction = 0;
        ++whole;
      }
    }
    if (whole >= base && unit < kLargestUnit) {
      divisor *= base;
      ++unit;
      continue;
    }

    std::string text = grouped(whole);
    if (fraction != 0) {
      std::string fractionDigits = std::to_string(fraction);
      // Puts back the leading zeros to_string drops: with two digits, fraction 5 becomes "05". The
      // loop below then strips trailing zeros, so 50 becomes "5".
      fractionDigits.insert(0, static_cast<std::size_t>(digits) - fractionDigits.size(), '0');
      while (fractionDigits.back() == '0') fractionDigits.pop_back();
      text += "." + fractionDigits;
    }
    return text + " " + kUnitNames[unit];
  }
}

}  // namespace zulmo
