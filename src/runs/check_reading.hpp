// What one check step reads of a repository: its structure only, one of N data subsets, or a
// sample of the data. The variants and their order are stored in run records and requests
// (as the JSON forms "structure", "subset" and "sample"); reordering them changes stored data.
#pragma once

#include <compare>
#include <cstdint>
#include <variant>

namespace quarrytide {

struct SampleSize {
  // Hundredths of a percent: 2.5 % is 250, 100 % is 10000.
  struct Percent {
    std::uint32_t hundredths = 0;
    friend bool operator==(const Percent&, const Percent&) = default;
  };
  struct Bytes {
    std::uint64_t count = 0;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };

  std::variant<Percent, Bytes, All> value;
  friend bool operator==(const SampleSize&, const SampleSize&) = default;
};

struct CheckReading {
  struct Structure {
    friend bool operator==(const Structure&, const Structure&) = default;
  };
  // Subset `n` of `of` equal subsets, as rustic's data-subset option takes them.
  struct Subset {
    std::uint32_t n = 0;
    std::uint32_t of = 0;
    friend bool operator==(const Subset&, const Subset&) = default;
  };
  struct Sample {
    SampleSize size;
    friend bool operator==(const Sample&, const Sample&) = default;
  };

  std::variant<Structure, Subset, Sample> value;
  friend bool operator==(const CheckReading&, const CheckReading&) = default;
};

}  // namespace quarrytide
