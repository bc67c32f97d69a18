// Reading `QUARRYTIDE_CHECK_SUBSETS`: a number of subsets, or a sample size (a percentage, a
// byte size or "all"), and the number readers beneath. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "runs/check_reading.hpp"

namespace quarrytide {

// Why a text is no sample size. Never shown: the caller reports the value as written.
enum class SampleError {
  NotANumber,    // the part before "%" is no decimal number
  OutOfRange,    // a percentage of 0 or less, or above 100
  ZeroSize,      // a byte size of 0
  NotASize,      // neither "all", a percentage nor a byte size
};

// "all" (exactly, lower case); a decimal number p followed by "%" with 0 < p <= 100, kept as
// p × 100 rounded half away from zero; else a byte size above 0.
[[nodiscard]] std::expected<SampleSize, SampleError> parse_check_sample(std::string_view text);

// A decimal floating-point number with an optional leading "+", the whole text; none otherwise.
[[nodiscard]] std::optional<double> parse_decimal_float(std::string_view text);

// A byte size: a number with an optional fractional part, optional white space and an optional
// unit in any case: B; K/KB … E/EB as powers of 1000; KI/KIB … EI/EIB as powers of 1024. A plain
// whole number is bytes; a fractional count is cut to whole bytes. None when the text is no size
// or the size does not fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_byte_size(std::string_view text);

// The value of `QUARRYTIDE_CHECK_SUBSETS`: a decimal whole number of 32 bits with an optional
// "+" is a number of subsets (0: the structure only); any other text is a sample size.
using CheckSubsetsValue = std::variant<std::uint32_t, SampleSize>;
[[nodiscard]] std::expected<CheckSubsetsValue, SampleError> parse_check_subsets(std::string_view text);

}  // namespace quarrytide
