/*
 * Tests the HTTP request builders: query appending, form, JSON and multipart bodies and their
 * content-type handling, prediction of the JSON length, replacement of an Authorization header,
 * and reading lines from a transport buffer.
 */
#include "blocking/request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/transport.hpp"

namespace corvanta {
namespace {

TEST(RequestBuilders, QueryAppendAndFormEncoding) {
  struct Case {
    const char* url;
    TextPairs pairs;
    const char* expected;
  };
  // A trailing "?" or "&" is reused, and an existing query gets "&". Form encoding turns a space
  // into "+" and percent-encodes "&", "=", "/", "+", "*" and UTF-8 bytes, but leaves "~" as it is.
  for (const Case& c : {Case{"http://h/p", {}, "http://h/p"}, Case{"http://h/p", {{"a", "1"}}, "http://h/p?a=1"},
                        Case{"http://h/p?", {{"a", "1"}}, "http://h/p?a=1"},
                        Case{"http://h/p?x=1&", {{"a", "1"}}, "http://h/p?x=1&a=1"},
                        Case{"http://h/p?x=1", {{"a", "1"}}, "http://h/p?x=1&a=1"},
                        Case{"http://h/", {{"a b", "x&y=z/é"}, {"k", "+~*"}}, "http://h/?a+b=x%26y%3Dz%2F%C3%A9&k=%2B~%2A"}}) {
    EXPECT_EQ(request_query_pairs(HttpRequest{.url = c.url}, c.pairs).url, c.expected) << c.url;
  }
}

TEST(RequestBuilders, BodiesKeepACallersContentTypeExceptMultipart) {
  HttpRequest request{.headers = {{"content-TYPE", "text/plain"}}};
  request = request_form_body(std::move(request), {{"a", "1"}});
  request = request_json_text_body(std::move(request),
                                   nlohmann::json{{"m", std::string(text_placeholder)},
                                                  {"list", {std::string(text_placeholder), std::string("x\0text\0y", 8)}}},
                                   "say \"hi\"");
  ASSERT_EQ(request.headers.size(), 1U);
  EXPECT_EQ(*request.body, R"({"list":["say \"hi\"","x\u0000text\u0000y"],"m":"say \"hi\""})");

  MultipartForm form{.boundary = "b0", .parts = {}};
  // A quote in a field name is written as %22. The multipart body replaces the content type with
  // one carrying the boundary, and a part with an empty content type gets no Content-Type line.
  form = multipart_add_text_field(std::move(form), "na\"me", "v");
  form = multipart_add_part(std::move(form), "f", "a.txt", "", std::make_shared<const std::string>("F"));
  request = request_multipart_body(std::move(request), form);
  ASSERT_EQ(request.headers.size(), 1U);
  EXPECT_EQ(request.headers[0].value, "multipart/form-data; boundary=b0");
  EXPECT_EQ(*request.body,
            "--b0\r\nContent-Disposition: form-data; name=\"na%22me\"\r\n\r\nv\r\n"
            "--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nF\r\n--b0--\r\n");
}

// The predicted length matches the written size for empty text, escapes, control bytes, DEL,
// multibyte and invalid UTF-8. A document without a placeholder ignores the text: {"a":1} is 7
// bytes.
TEST(RequestBuilders, JsonLengthWithBodyTextIsTheWrittenLength) {
  const nlohmann::json document{{"message", std::string(text_placeholder)},
                                {"copies", {std::string(text_placeholder), 1, nullptr}},
                                {"title", "t\u00e9"}};
  for (const std::string& text : {std::string(), std::string("plain"), std::string("q\"b\\n\nt\tc\x01\x1f\x7f"),
                                  std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("bad \xff\xc3 utf-8")}) {
    EXPECT_EQ(json_length_with_body_text(document, text), json_with_body_text(document, text).size()) << text;
  }
  EXPECT_EQ(json_length_with_body_text(nlohmann::json{{"a", 1}}, "ignored"), 7U);
}

TEST(RequestBuilders, BasicAuthReplacesAnyEarlierOne) {
  // The old header is found regardless of case. A missing password encodes "user:".
  HttpRequest request{.headers = {{"AUTHORIZATION", "Bearer x"}}};
  request = request_basic_auth(std::move(request), "user", std::nullopt);
  ASSERT_EQ(request.headers.size(), 1U);
  EXPECT_EQ(request.headers[0].value, "Basic dXNlcjo=");
}

// A line ends at "\r\n" or "\n" and is removed from the buffer. An unfinished line returns nullopt
// and leaves the buffer untouched.
TEST(TransportReadLine, TakesOneLineAtATime) {
  std::string buffer = "250-first\r\n250 sec";
  EXPECT_EQ(transport_read_line(buffer), "250-first");
  EXPECT_EQ(buffer, "250 sec");
  EXPECT_EQ(transport_read_line(buffer), std::nullopt);
  EXPECT_EQ(buffer, "250 sec");
  buffer = "\n";
  EXPECT_EQ(transport_read_line(buffer), "");
}

}  // namespace
}  // namespace corvanta
