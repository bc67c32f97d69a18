// Propagation helpers for errors as values. Every fallible function returns
// `std::expected<T, E>`; these macros return early with the error, or yield the value.
//
//   auto text = QT_TRY(read_file(path));               // same error type, or one it converts to
//   QT_TRY_VOID(write_file(path, text));                // std::expected<void, E>
//   auto model = QT_TRY_WITH(parse(text), [&](ParseError e) {  // the expression takes no bare comma
//       return ProfileError{ProfileError::Unreadable{path, std::move(e)}};
//   });                                                 // wrap the lower error in our own
//   auto store = QT_TRY_WITH(open_store(), wrap_error<ServeError>);  // ours holds the lower one as is
//   auto fd = QT_MUST(open_null_device());              // failure here is a bug: abort
//
// The macros are GNU statement expressions (accepted by g++ and clang++ under -Wpedantic
// thanks to __extension__). They cannot be used in coroutines, which must not `return`. Use them
// as a whole statement or initializer, not beside other temporaries of one full-expression (a
// braced list, the arguments of a call): an early return from inside a statement expression does
// not destroy the temporaries built before it, so they leak.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string_view>
#include <utility>

#define QT_TRY(...)                                                    \
  __extension__({                                                             \
    auto&& qt_try_result_ = (__VA_ARGS__);                                     \
    if (!qt_try_result_) return std::unexpected(std::move(qt_try_result_).error()); \
    std::move(*qt_try_result_);                                               \
  })

#define QT_TRY_VOID(...)                                               \
  do {                                                                        \
    auto&& qt_try_result_ = (__VA_ARGS__);                                     \
    if (!qt_try_result_) return std::unexpected(std::move(qt_try_result_).error()); \
  } while (false)

#define QT_TRY_WITH(expression, ...)                                         \
  __extension__({                                                             \
    auto&& qt_try_result_ = (expression);                                     \
    if (!qt_try_result_) return std::unexpected((__VA_ARGS__)(std::move(qt_try_result_).error())); \
    std::move(*qt_try_result_);                                               \
  })

#define QT_TRY_VOID_WITH(expression, ...)                                    \
  do {                                                                        \
    auto&& qt_try_result_ = (expression);                                     \
    if (!qt_try_result_) return std::unexpected((__VA_ARGS__)(std::move(qt_try_result_).error())); \
  } while (false)

#define QT_MUST(...)                                                   \
  __extension__({                                                             \
    auto&& qt_must_result_ = (__VA_ARGS__);                                    \
    if (!qt_must_result_) ::quarrytide::detail::must_failed(#__VA_ARGS__, __FILE__, __LINE__); \
    std::move(*qt_must_result_);                                              \
  })

namespace quarrytide {

namespace detail {
[[noreturn]] inline void must_failed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: QT_MUST(%s) failed\n", file, line, expression);
  std::abort();
}
}  // namespace detail

// The converter for QT_TRY_WITH when the caller's error is built from the lower one alone, as
// `Outer{lower}` would build it.
template <typename Outer>
inline constexpr auto wrap_error = [](auto&& lower) { return Outer{std::forward<decltype(lower)>(lower)}; };

// Drops an error that truly does not matter. The reason is for the reader (and grep).
template <typename T, typename E>
void ignore_error(std::expected<T, E>&& /*result*/, std::string_view /*reason*/) {}

}  // namespace quarrytide
