/*
 * Checks formatByteCount against a table of byte counts in two styles: file, which divides by
 * powers of 1000, and memory, which divides by powers of 1024 while using the same unit names. The
 * cases pin down zero, one byte and many, the thousands separator, rounding at unit edges and the
 * largest 64-bit value.
 */
#include "mcpkit/core/byte_count_format.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

TEST(ByteCountFormatTest, RendersLikeThePlatformFormatter) {
  struct Case {
    std::uint64_t bytes;
    ByteCountStyle style;
    const char* text;
  };
  constexpr auto file = ByteCountStyle::file;
  constexpr auto memory = ByteCountStyle::memory;
  constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;
  // KB shows no fraction, MB one digit (123.5 MB), GB two (245.27 GB). 999,995,000,000 is 999.995
  // GB, which rounds to 1000 and so shows as 1 TB. In memory style 10^12 bytes is 10^12/2^30 =
  // 931.32 GB and 2^64-1 is about 2^64/2^60 = 16 EB.
  const Case cases[] = {
      {0, file, "Zero KB"},
      {0, memory, "Zero KB"},
      {1, file, "1 byte"},
      {2, file, "2 bytes"},
      {999, file, "999 bytes"},
      {1000, memory, "1,000 bytes"},
      {1023, memory, "1,023 bytes"},
      {1000, file, "1 KB"},
      {1024, memory, "1 KB"},
      {1499, file, "1 KB"},
      {1500, file, "2 KB"},  // KB has no fraction digits; halves go up
      {999'499, file, "999 KB"},
      {999'500, file, "1 MB"},  // rounds up to the next unit
      {1'500'000, file, "1.5 MB"},
      {1'000'000, file, "1 MB"},
      {123'456'789, file, "123.5 MB"},
      {1'049'999, file, "1 MB"},
      {1'050'000, file, "1.1 MB"},
      {245'270'000'000, file, "245.27 GB"},
      {245'300'000'000, file, "245.3 GB"},
      {1'000'000'000'000, file, "1 TB"},
      {1'000'000'000'000, memory, "931.32 GB"},
      {16 * GiB, memory, "16 GB"},
      {8 * GiB, memory, "8 GB"},
      {3 * GiB / 2, memory, "1.5 GB"},
      {16'318'412ULL * 1024, memory, "15.56 GB"},
      {17'179'869'184, file, "17.18 GB"},
      {999'995'000'000, file, "1 TB"},
      {std::numeric_limits<std::uint64_t>::max(), file, "18.45 EB"},
      {std::numeric_limits<std::uint64_t>::max(), memory, "16 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatByteCount(c.bytes, c.style), c.text)
        << c.bytes << (c.style == file ? " file" : " memory");
  }
}

}  // namespace
}  // namespace zulmo
