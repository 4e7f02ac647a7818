#pragma once
// Byte counts written the way people read them ("245.27 GB", "16 GB").
//
// The rendering follows the platform byte-count formatter's adaptive style in English:
// - 0 is "Zero KB"; 1 is "1 byte"; anything below one kilobyte is "{n} bytes" ("1,000 bytes" in
//   memory style, where a kilobyte is 1,024 bytes).
// - Otherwise the largest unit that the count reaches: KB, MB, GB, TB, PB, EB. KB shows no fraction
//   digits, MB at most one, GB and above at most two; the value is rounded half away from zero and
//   trailing fraction zeros are dropped ("1.5 MB", "16 GB", "245.27 GB").
// - A value that rounds up to a whole next unit is written in that unit (999,999 bytes is "1 MB").
// - Whole parts of 1,000 and more are grouped with commas; the decimal mark is ".".
// file: units of 1,000 bytes (disk sizes). memory: units of 1,024 bytes, still named KB, MB, GB.

#include <cstdint>
#include <string>

namespace zulmo {

enum class ByteCountStyle { file, memory };

std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style);

}  // namespace zulmo
