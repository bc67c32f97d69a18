/*
 * Tests how chat template sources are read and loaded. parse_chat_template_source tells file paths
 * from http(s) addresses, and chat_template_path_allowed limits local paths. Plain-http sources
 * raise a warning. load_template_text turns the results of the file or HTTP requests planned by
 * chat_template_file_resource and chat_template_url_resource into text or a short error phrase.
 * Requests and results are plain values, so the tests pass the results in directly.
 */
#include "services/chat_template.hpp"

#include <gtest/gtest.h>

#include "warnings.hpp"

namespace corvanta {
namespace {

TEST(ChatTemplateSource, ReadsFilesAndAddresses) {
  // A bare path keeps its surrounding spaces. A file: URL is matched without regard to scheme
  // case, is percent-decoded and loses its query. A remote address is trimmed but keeps its case.
  const auto spaced = parse_chat_template_source("  my template.json ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(std::get<TemplateSource::File>(spaced->where).path, "  my template.json ");
  const auto file = parse_chat_template_source("FILE:///tmp/a%20b.json?x=1");
  ASSERT_TRUE(file);
  EXPECT_EQ(std::get<TemplateSource::File>(file->where).path, "/tmp/a b.json");
  EXPECT_FALSE(parse_chat_template_source("file://"));
  EXPECT_FALSE(parse_chat_template_source("ftp://host/t.json"));
  const auto remote = parse_chat_template_source("HTTPS://example.com/t.json ");
  ASSERT_TRUE(remote);
  EXPECT_EQ(std::get<TemplateSource::Remote>(remote->where).address, "HTTPS://example.com/t.json");
}

// Only absolute paths starting with a slash and free of .. components are allowed. ..x is an
// ordinary name, and a drive-letter path does not count as absolute.
TEST(ChatTemplateSource, OnlyAbsolutePathsWithoutParentSteps) {
  EXPECT_TRUE(chat_template_path_allowed("/etc/quarrytide/slack.json"));
  EXPECT_TRUE(chat_template_path_allowed("/t/..x/a.json"));
  EXPECT_FALSE(chat_template_path_allowed("slack.json"));
  EXPECT_FALSE(chat_template_path_allowed("  /t/a.json"));
  EXPECT_FALSE(chat_template_path_allowed("/t/../etc/a.json"));
  EXPECT_FALSE(chat_template_path_allowed("C:/t.json"));
}

TEST(ChatTemplateSource, PlainHttpTemplatesAreWarnedAbout) {
  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  warn_if_plain_http_template("Slack", parse_chat_template_source("https://example.com/t.json"));
  warn_if_plain_http_template("Slack", parse_chat_template_source("/t/a.json"));
  EXPECT_TRUE(collector->take().empty());
  warn_if_plain_http_template("Slack", parse_chat_template_source("HTTP://example.com/t.json"));
  EXPECT_EQ(collector->take(), (std::vector<std::string>{"Slack: the template is fetched over plain http, where it "
                                                         "can be read or changed on the way; use https"}));
}

// Fakes the two results the loader expects for a path, in order: a stat reporting status, then a
// read bounded by chat_template_max_bytes and returning bytes.
std::vector<LocalResult> file_results(std::string path, FileStatus status, std::string bytes) {
  return {{FileOp::stat(path), FileOutput{status, {}}}, {FileOp::read(path, chat_template_max_bytes), FileOutput{{}, std::move(bytes)}}};
}

TEST(ChatTemplateText, LocalFilesAreBoundedRegularFiles) {
  const TemplateSource source{TemplateSource::File{"/t/x.json"}};
  const auto requests = chat_template_file_resource(source);
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].limit, chat_template_max_bytes);

  // The size limit sits between these two cases: a size of 35000 loads, while 35001 is refused as
  // not accessible. With no results at all, the file also counts as not accessible.
  const std::string exact(35000, 'a');
  EXPECT_EQ(load_template_text(file_results("/t/x.json", {true, true, 35000}, exact), {}, source), exact);
  EXPECT_EQ(load_template_text(file_results("/t/x.json", {true, true, 35001}, exact + "a"), {}, source).error(),
            "could not be accessed");
  EXPECT_EQ(load_template_text(file_results("/t/x.json", {true, false, 10}, ""), {}, source).error(),
            "could not be accessed");
  EXPECT_EQ(load_template_text(file_results("/t//x.json", {true, true, 2}, "\xff\xfe"), {}, source).error(),
            "could not be read");
  EXPECT_EQ(load_template_text({}, {}, source).error(), "could not be accessed");
}

// The single planned request carries the app id as User-Agent and the body limit. A missing
// result, a transport failure and a refusing status each give their own phrase, and a 204 with an
// empty body yields empty text. After a load the text is kept inside the source. The kept text is
// shared with copies, so a copy plans no request and loads with no results.
TEST(ChatTemplateText, RemoteTemplatesAreFetchedOnceAndCached) {
  const auto source = parse_chat_template_source("https://example.com/t.json");
  Asset asset;
  asset.app_id = "Quarrytide";
  auto requests = chat_template_url_resource(asset, source);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].body_limit, chat_template_max_bytes);
  EXPECT_EQ(requests[0].headers, (std::vector<Header>{{"User-Agent", "Quarrytide"}}));

  const auto answer = [&](std::uint16_t status, std::string body) {
    return std::vector<RemoteResult>{{requests[0], HttpResponse{.status = status, .body = std::move(body)}}};
  };
  EXPECT_EQ(load_template_text({}, {}, *source).error(), "was not fetched");
  EXPECT_EQ(load_template_text({}, {{requests[0], std::unexpected(Error::Transport{"x"})}}, *source).error(),
            "could not be downloaded");
  EXPECT_EQ(load_template_text({}, answer(404, "{}"), *source).error(), "was refused");
  EXPECT_EQ(load_template_text({}, answer(204, ""), *source), "");
  const TemplateSource copy = *source;
  EXPECT_TRUE(chat_template_url_resource(asset, copy).empty()) << "the cache is shared by copies";
  EXPECT_EQ(load_template_text({}, {}, copy), "");
}

}  // namespace
}  // namespace corvanta
