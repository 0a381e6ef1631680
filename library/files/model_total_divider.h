// ModelTotalDivider: exact floor and ceiling of n / total for one model total, by a multiplication
// with a 64-bit reciprocal instead of a division. The arithmetic decoder divides twice by the same
// total per symbol. Reciprocals of the totals a model can reach come from a table built at
// compile time: computing one took the divider from the division that each symbol waits for.
//
// Exact for every 32-bit n and every total in [1, 65535] (a model's total never exceeds 8192):
// with m = ceil(2^63 / total) and e = m * total - 2^63 < total, n * m / 2^63 exceeds n / total
// by n * e / (total * 2^63) < 1 / total, which never reaches the next integer. The ceiling uses
// n + total - 1 < 2^33, still far inside that bound. A plain value type; compilers without a
// 128-bit product divide instead.
#pragma once

#include <cstdint>

// ceil(2^63 / total).
constexpr std::uint64_t TotalReciprocal(std::uint32_t total) {
  return ((std::uint64_t{1} << 63) + total - 1) / total;
}

// Totals up to the halving limit, 8192, and one more after an added symbol.
inline constexpr std::uint32_t kTabledTotals = 8194;

struct TotalReciprocalTable {
  std::uint64_t values[kTabledTotals];
};

constexpr TotalReciprocalTable MakeTotalReciprocalTable() {
  TotalReciprocalTable table{};
  for (std::uint32_t total = 1; total < kTabledTotals; ++total) {
    table.values[total] = TotalReciprocal(total);
  }
  return table;
}

inline constexpr TotalReciprocalTable kTotalReciprocals = MakeTotalReciprocalTable();

class ModelTotalDivider {
 public:
  static constexpr std::uint32_t kLargestTotal = 65535;

  // `total` in [1, kLargestTotal].
  explicit ModelTotalDivider(std::uint32_t total)
      : total_(total),
        reciprocal_(total < kTabledTotals ? kTotalReciprocals.values[total]
                                          : TotalReciprocal(total)) {}

  // floor(n / total).
  std::uint32_t Floor(std::uint32_t n) const { return Quotient(n); }
  // ceil(n / total).
  std::uint32_t Ceiling(std::uint32_t n) const { return Quotient(std::uint64_t{n} + total_ - 1); }

 private:
  // floor(n / total) for n < 2^33.
  std::uint32_t Quotient(std::uint64_t n) const {
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    // The high half of 2n * m is n * m / 2^63.
    return static_cast<std::uint32_t>((Wide{n << 1} * reciprocal_) >> 64);
#else
    return static_cast<std::uint32_t>(n / total_);
#endif
  }

  std::uint32_t total_;
  std::uint64_t reciprocal_;
};
