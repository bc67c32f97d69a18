// The event stream of the served web UI, byte for byte on the wire, against the real server and
// the rustic stand-in.
#include <dirent.h>

#include <regex>

#include "e2e/serve_fixture.hpp"
#include "support/raw_client.hpp"
#include "support/web_login.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

struct EventStreamServeTest : ServeTest {
  std::unique_ptr<RunningProgram> server;
  std::string cookie;

  void start_logged_in() {
    write_profile();
    server = start();
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    // The collection's first backup, due at the start, is over before a test looks.
    ASSERT_TRUE(printed(*server, "backed up", seconds(30))) << server->out() << server->err();
    const auto session = log_in();
    ASSERT_TRUE(session);
    cookie = *session;
  }

  void TearDown() override {
    if (!server) return;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }

  // A stream of `query` over HTTP/1.0, so that its bytes come unframed; its head read.
  std::unique_ptr<RawClient> open(const std::string& query, const std::string& more_headers = "") {
    auto client = std::make_unique<RawClient>(static_cast<std::uint16_t>(port));
    EXPECT_TRUE(client->send("GET /events?" + query + " HTTP/1.0\r\nCookie: " + cookie + "\r\n" + more_headers + "\r\n"));
    auto head = client->read_through("\r\n\r\n");
    EXPECT_TRUE(head) << "no head";
    last_head = head.value_or("");
    return client;
  }

  // The query of the overview's events link as the page gives it now.
  std::string overview_query() {
    const auto page = curl("/", {"--cookie", cookie});
    std::smatch link;
    EXPECT_TRUE(std::regex_search(page.body, link, std::regex("hx-sse:connect=\"/events\\?([^\"]*)\""))) << page.body;
    return std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
  }

  // The next page message, skipping keep-alives and the opening comment; nothing when none comes
  // within `limit` or the stream ends.
  static std::optional<std::string> next_page_message(RawClient& client, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto message = client.read_through("\n\n", left);
      if (!message) return std::nullopt;
      if (message->starts_with("id: ")) return message;
    }
  }

  std::string last_head;
};

TEST_F(EventStreamServeTest, AStalePageGetsThePageAndAnUpToDateOneTheKeepAliveThenEveryChange) {
  start_logged_in();
  auto stale = open("v=0");
  std::string head_bytes = last_head;
  const auto head = take_answer(head_bytes, true).value_or(WireAnswer{});
  EXPECT_EQ(head.status, 200u) << last_head;
  const std::pair<const char*, const char*> stream_headers[] = {
      {"content-type", "text/event-stream"},
      {"cache-control", "no-cache"},
      {"x-accel-buffering", "no"},
      {"content-security-policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
      {"x-content-type-options", "nosniff"},
      {"referrer-policy", "same-origin"},
      {"cross-origin-opener-policy", "same-origin"},
      {"cross-origin-resource-policy", "same-origin"},
  };
  for (const auto& [name, value] : stream_headers) EXPECT_EQ(head.header(name), value) << name;
  EXPECT_EQ(stale->read_through("\n\n"), ": live\n\n");
  const auto page = stale->read_through("\n\n");
  ASSERT_TRUE(page);
  EXPECT_TRUE(std::regex_match(*page, std::regex("id: [1-9][0-9]*\n(data: [^\n]*\n)+\n"))) << *page;
  EXPECT_NE(page->find(">home<"), std::string::npos) << *page;

  // Up to date: the opening comment, then nothing but the keep-alive after 15 s.
  auto current = open(overview_query());
  EXPECT_EQ(current->read_through("\n\n"), ": live\n\n");
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(current->read_through("\n\n", 20s), ":\n\n");
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 14s);

  // A backup on the command line and a saved profile reach it.
  ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
  EXPECT_TRUE(next_page_message(*current, 20s)) << "the backup's change";
  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                      "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                      (root / "src/home").string() + "\"]\n");
  hand_over();
  bool photos = false;
  while (!photos) {
    const auto message = next_page_message(*current, 20s);
    if (!message) break;
    photos = message->find(">photos<") != std::string::npos;
  }
  EXPECT_TRUE(photos) << "the new collection shows";

  // A stop ends both streams at once.
  server->signal(SIGTERM);
  EXPECT_TRUE(stale->closed_within(5s));
  EXPECT_TRUE(current->closed_within(5s));
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  server.reset();
}

TEST_F(EventStreamServeTest, AReconnectGetsTheWholePageAndABadQueryA400) {
  start_logged_in();
  const auto query = overview_query();
  auto again = open(query.substr(0, query.find("&h=")), "Last-Event-ID: 1\r\n");
  EXPECT_EQ(again->read_through("\n\n"), ": live\n\n");
  const auto page = again->read_through("\n\n", 5s);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find(">home<"), std::string::npos) << *page;

  for (const char* bad : {"v=abc", "v=1&v=2", "v=-1"}) {
    const auto answer = curl(std::string("/events?") + bad, {"--cookie", cookie});
    EXPECT_EQ(answer.status, 400u) << bad;
    EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: ")) << answer.body;
  }
  // Without a session: no stream.
  EXPECT_NE(curl("/events?v=0").status, 200u);
}

std::size_t open_descriptors(int pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

TEST_F(EventStreamServeTest, AHundredAndTwentyDroppedStreamsGiveBackTheirDescriptors) {
  start_logged_in();
  const auto query = overview_query();
  // Settled: the first stream's own descriptors come and go with it.
  open(query).reset();
  ASSERT_TRUE(eventually([&] { return open_descriptors(server->pid()) < 64; }, 10s));
  const auto before = open_descriptors(server->pid());
  // Fewer than one peer address may hold.
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 120; ++i) {
    streams.push_back(open(query));
    ASSERT_EQ(streams.back()->read_through("\n\n"), ": live\n\n") << i;
  }
  // Give or take the few that the server opens and closes by itself meanwhile.
  EXPECT_GE(open_descriptors(server->pid()), before + 110);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (i % 2 == 0) {
      streams[i]->reset();
    } else {
      streams[i].reset();
    }
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors(server->pid()) <= before; }, 10s))
      << open_descriptors(server->pid()) << " open, " << before << " before";
  streams.clear();
}

}  // namespace
}  // namespace quarrytide
