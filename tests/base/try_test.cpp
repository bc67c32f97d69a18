#include "base/try.hpp"

#include <expected>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

struct LowError { int code; };
struct HighError { std::string where; int code; };
struct OuterError { std::variant<LowError, std::string> reason; };

std::expected<int, LowError> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(LowError{c});
  return c - '0';
}

std::expected<int, LowError> sum_two(char a, char b) {
  int x = QT_TRY(parse_digit(a));
  int y = QT_TRY(parse_digit(b));
  return x + y;
}

std::expected<int, HighError> sum_wrapped(char a, char b) {
  return QT_TRY_WITH(sum_two(a, b), [](LowError e) { return HighError{"sum", e.code}; });
}

std::expected<int, OuterError> digit_or_outer(char c) { return QT_TRY_WITH(parse_digit(c), wrap_error<OuterError>); }

std::expected<void, LowError> check_digit(char c) {
  QT_TRY_VOID(parse_digit(c));
  return {};
}

std::expected<void, HighError> check_both(char a, char b) {
  QT_TRY_VOID_WITH(check_digit(a), [](LowError e) { return HighError{"first", e.code}; });
  QT_TRY_VOID_WITH(check_digit(b), [](LowError e) { return HighError{"second", e.code}; });
  return {};
}

TEST(Try, YieldsValuesAndReturnsTheFirstError) {
  EXPECT_EQ(sum_two('3', '4'), 7);
  auto failed = sum_two('3', 'x');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 'x');
}

TEST(Try, WrapsTheLowerError) {
  EXPECT_EQ(sum_wrapped('1', '2'), 3);
  auto failed = sum_wrapped('y', '2');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().where, "sum");
  EXPECT_EQ(failed.error().code, 'y');
  auto second = check_both('1', 'z');
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().where, "second");
  EXPECT_EQ(digit_or_outer('5'), 5);
  auto outer = digit_or_outer('q');
  ASSERT_FALSE(outer);
  ASSERT_TRUE(std::holds_alternative<LowError>(outer.error().reason));
  EXPECT_EQ(std::get<LowError>(outer.error().reason).code, 'q');
}

TEST(Must, YieldsTheValue) { EXPECT_EQ(QT_MUST(parse_digit('9')), 9); }

TEST(MustDeathTest, AbortsOnError) { EXPECT_DEATH((void)QT_MUST(parse_digit('a')), "QT_MUST"); }

}  // namespace
}  // namespace quarrytide
