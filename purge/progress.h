// Progress positions of the purge run: after the non-blank line at index i of a list of c
// lines, trunc(i / (c - 1) * 100 + 1), computed as the x87 computes it: each operation
// rounded to nearest on a 64-bit significand. Emulated in integers, so every platform and
// compiler gives the same positions. A one-line list (0 / 0) gives 101, a full bar.
#pragma once

#include <cstdint>

namespace folderpurge {

int ProgressPosition(std::uint64_t index, std::uint64_t line_count);

}  // namespace folderpurge
