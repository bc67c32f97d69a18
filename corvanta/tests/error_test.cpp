/*
 * Checks the display text of each error variant through fmt_notify_error, and that a copy of an
 * Error wrapped by error_with_context keeps the nested cause reachable while describe_error prints
 * variant and field names in a nested struct-like form.
 */
#include <corvanta/error.hpp>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Error, DisplayTexts) {
  struct Case {
    const char* label;
    Error error;
    const char* text;
  };
  // An Http error with an empty reason uses a standard phrase for statuses such as 404 and 429 and
  // otherwise keeps the trailing space; Unconfirmed shares the transport error prefix; a context
  // is put in front with a colon.
  const Case cases[] = {
      {"invalid url", Error::InvalidUrl{"x"}, "invalid URL: x"},
      {"scheme", Error::UnknownScheme{"foo"}, "unsupported URL scheme: foo://"},
      {"config", Error::Config{"JSON", "bad"}, "JSON: bad"},
      {"message", Error::Message{"empty"}, "invalid message: empty"},
      {"transport", Error::Transport{"reset"}, "transport error: reset"},
      {"unconfirmed", Error::Unconfirmed{"closed"}, "transport error: closed"},
      {"404 no reason", Error::Http{404, ""}, "HTTP 404 Page not found."},
      {"404 reason", Error::Http{404, "gone"}, "HTTP 404: gone"},
      {"418 no reason keeps the blank", Error::Http{418, ""}, "HTTP 418 "},
      {"rate limited", Error::RateLimited{429, "", Duration::from_seconds(3)}, "HTTP 429 Too many requests."},
      {"service", Error::Service{"no"}, "service error: no"},
      {"unsupported", Error::Unsupported{"toast"}, "unsupported: toast"},
      {"context", error_with_context(Error::InvalidUrl{"json://h/..."}, "json://h/..."),
       "json://h/...: invalid URL: json://h/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_notify_error(c.error), c.text) << c.label;
}

TEST(Error, CopiesShareTheWrappedCauseAndDescribeTheirFields) {
  Error outer = error_with_context(Error::Http{503, "busy"}, "ctx");
  Error copy = outer;
  ASSERT_NE(copy.as<Error::Context>(), nullptr);
  // The copy reaches the wrapped Http cause through source, with its status intact.
  EXPECT_EQ(copy.as<Error::Context>()->source->as<Error::Http>()->status, 503);
  EXPECT_EQ(describe_error(copy),
            "Context { context: \"ctx\", source: Http { status: 503, reason: \"busy\" } }");
}

}  // namespace
}  // namespace corvanta
