// Progress positions, with the x87's extended-precision arithmetic emulated exactly: an
// exact binary value (a wide integer times a power of two) rounded to a 64-bit significand,
// to nearest with ties to even, after each of the three operations.
#include "purge/progress.h"

#include <array>

namespace folderpurge {
namespace {

// A 256-bit unsigned integer in 32-bit limbs, so that no 128-bit type is needed.
class Wide {
 public:
  static constexpr int kBits = 256;

  explicit Wide(std::uint64_t v = 0) {
    limb_[0] = static_cast<std::uint32_t>(v);
    limb_[1] = static_cast<std::uint32_t>(v >> 32);
  }

  bool Bit(int i) const { return i >= 0 && i < kBits && (limb_[i / 32] >> (i % 32)) & 1u; }
  void SetBit(int i) { limb_[i / 32] |= 1u << (i % 32); }

  int BitLength() const {
    for (int i = kBits - 1; i >= 0; --i)
      if (Bit(i)) return i + 1;
    return 0;
  }
  // True when any bit below position `n` is set.
  bool AnyBelow(int n) const {
    for (int i = 0; i < n && i < kBits; ++i)
      if (Bit(i)) return true;
    return false;
  }
  Wide Shifted(int n) const {  // left for n > 0, right for n < 0
    Wide r;
    for (int i = 0; i < kBits; ++i)
      if (Bit(i) && i + n >= 0 && i + n < kBits) r.SetBit(i + n);
    return r;
  }
  Wide& MulSmall(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& l : limb_) {
      const std::uint64_t p = static_cast<std::uint64_t>(l) * m + carry;
      l = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    return *this;
  }
  Wide& Add(const Wide& o) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limb_.size(); ++i) {
      const std::uint64_t s = static_cast<std::uint64_t>(limb_[i]) + o.limb_[i] + carry;
      limb_[i] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
    return *this;
  }
  Wide& AddOne() { return Add(Wide(1)); }
  std::uint64_t Low64() const { return limb_[0] | static_cast<std::uint64_t>(limb_[1]) << 32; }

 private:
  std::array<std::uint32_t, kBits / 32> limb_{};
};

// value = significand * 2^exponent
struct Extended {
  Wide significand;
  int exponent = 0;
};

// Rounds to a 64-bit significand, to nearest, ties to even. `sticky` says that nonzero bits
// lie below the value given (as the remainder of a division leaves).
Extended Round64(Extended v, bool sticky = false) {
  const int excess = v.significand.BitLength() - 64;
  // Fits in 64 bits. (A division always carries more bits than that, so a sticky
  // remainder never arrives here.)
  if (excess <= 0) return v;
  const bool round_bit = v.significand.Bit(excess - 1);
  sticky = sticky || v.significand.AnyBelow(excess - 1);
  Wide kept = v.significand.Shifted(-excess);
  if (round_bit && (sticky || kept.Bit(0))) kept.AddOne();
  return Round64({kept, v.exponent + excess});  // a carry out may need one more shift
}

// a / b, both exact integers, b > 0: the quotient's bits by long division, far enough for
// 64 significant bits, a round bit and a sticky remainder.
Extended Divide(std::uint64_t a, std::uint64_t b) {
  constexpr int kFractionBits = 130;  // a >= 1 and b < 2^64 leave at least 66 of them
  Wide q(a / b);
  q = q.Shifted(kFractionBits);
  std::uint64_t r = a % b;
  for (int i = kFractionBits - 1; i >= 0; --i) {
    const bool carry = r >> 63;
    r <<= 1;
    if (carry || r >= b) {
      r -= b;  // modulo 2^64 this is the true 2r - b, which is below b
      q.SetBit(i);
    }
  }
  return Round64({q, -kFractionBits}, r != 0);
}

Extended Multiply(Extended v, std::uint32_t m) {
  v.significand.MulSmall(m);
  return Round64(v);
}

Extended AddOne(Extended v) {
  if (v.exponent >= 0) {
    v.significand = v.significand.Shifted(v.exponent).AddOne();
    v.exponent = 0;
  } else {
    v.significand.Add(Wide(1).Shifted(-v.exponent));
  }
  return Round64(v);
}

std::uint64_t Truncate(const Extended& v) { return v.significand.Shifted(v.exponent).Low64(); }

}  // namespace

int ProgressPosition(std::uint64_t index, std::uint64_t line_count) {
  if (line_count <= 1) return 101;  // 0 / 0: the only line is also the last
  if (index == 0) return 1;
  const Extended position = AddOne(Multiply(Divide(index, line_count - 1), 100));
  return static_cast<int>(Truncate(position));
}

}  // namespace folderpurge
