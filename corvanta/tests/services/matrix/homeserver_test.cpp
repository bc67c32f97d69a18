// The Matrix service end to end: targets of a notifier sending through the system machine to a
// homeserver on loopback over TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include "services/matrix/fake_homeserver.hpp"
#include "support/delivery.hpp"
#include "support/temp_folder.hpp"

namespace corvanta::matrix {
namespace {

using testing::http_response;
using testing::ReceivedRequest;

std::shared_ptr<const std::string> bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// The attachment is 8 bytes long, which is why the file event below reports size 8.
const NotifyMessage report{.title = "Backup done",
                           .body = "3 files",
                           .attachments = {{.name = "report.txt", .bytes = bytes("all good"), .mime_type = "text/plain"}},
                           .notify_type = NotifyType::Success};

// Fails the test with the first parse error's text. The notifier is returned alive, so a test can
// send from it repeatedly or drop it to trigger logout.
Notifier notifier_for(const std::string& urls, std::shared_ptr<Machine> machine) {
  Notifier notifier = notifier_with_machine(std::move(machine));
  const auto errors = parse_url_list(notifier, urls);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : fmt_notify_error(errors[0]));
  return notifier;
}

// Each call defaults to a fresh loopback machine, so separate sends share only the server and any
// key-store file, like separate processes.
testing::Delivery send(const std::string& urls, const NotifyMessage& message,
                       std::shared_ptr<Machine> machine = loopback_machine()) {
  return testing::deliver_with(std::move(machine), urls, message);
}

std::string summary(const std::vector<Outcome>& outcomes) { return testing::Delivery{outcomes, {}}.summary(); }
std::string summary(const testing::Delivery& delivery) { return delivery.summary(); }

// The calls with each event's transaction id as "{txn}"; the ids go to `transactions`.
std::vector<std::string> calls_without_transactions(const FakeHomeserver& server, std::vector<std::string>* transactions) {
  std::vector<std::string> out;
  for (std::string call : server.calls()) {
    // The transaction id runs from after the marker to the end of the target; replacing it keeps
    // expected call lists stable across runs. `transactions` may be null when only the calls are
    // wanted.
    const std::size_t at = call.find("/send/m.room.message/");
    if (at != std::string::npos) {
      const std::size_t id = at + std::string_view("/send/m.room.message/").size();
      if (transactions != nullptr) transactions->push_back(call.substr(id));
      call.replace(id, std::string::npos, "{txn}");
    }
    out.push_back(std::move(call));
  }
  return out;
}

// Prefixes are matched against "METHOD target", the same form `FakeHomeserver::calls` and `script`
// use, so queries in the target are included.
std::vector<ReceivedRequest> requests_to(const FakeHomeserver& server, std::string_view prefix) {
  std::vector<ReceivedRequest> out;
  for (const auto& request : server.requests()) {
    if ((request.method + " " + request.target).starts_with(prefix)) out.push_back(request);
  }
  return out;
}

constexpr std::string_view client = "/_matrix/client/v3";

TEST(MatrixHomeserver, FirstSendLogsInFindsRoomsAndUploadsOnce) {
  FakeHomeserver server;
  testing::TempFolder keys;
  // Joining #ops answers 404 once, so the service creates the room. The two createRoom answers are
  // consumed in order: first the DM with @ann, then the #ops room with its alias.
  server.script("POST /_matrix/client/v3/join/%23ops", {http_response(404, R"({"errcode":"M_NOT_FOUND"})")});
  server.script("POST /_matrix/client/v3/createRoom",
                {http_response(200, R"({"room_id":"!dm:localhost"})"),
                 http_response(200, R"({"room_alias":"#ops:localhost","room_id":"!ops:localhost"})")});
  // A password login with a key store; without `discovery=no` the first send begins with discovery
  // and verification.
  const std::string url = "matrixs://bob:pw@localhost:" + std::to_string(server.port()) + "/%23ops/@ann?keystore=" +
                          keys.path.string();
  const Asset asset = default_app_identity();

  const auto first = send(url, report);
  ASSERT_EQ(summary(first), "ok");
  std::vector<std::string> transactions;
  const std::string c(client);
  // The attachment is uploaded once and reused in both rooms, each getting a file event and then a
  // text event. The m.direct record is read (the fake answers 404 to GET), the DM created and the
  // record written back before the #ops room is handled. The DM room is joined just before its
  // events.
  EXPECT_EQ(calls_without_transactions(server, &transactions),
            (std::vector<std::string>{
                "GET /.well-known/matrix/client",
                "GET /_matrix/client/versions",
                "POST " + c + "/login",
                "GET " + c + "/user/%40bob%3Alocalhost/account_data/m.direct",
                "POST " + c + "/createRoom",
                "PUT " + c + "/user/%40bob%3Alocalhost/account_data/m.direct",
                "POST " + c + "/join/%23ops%3Alocalhost",
                "POST " + c + "/createRoom",
                "POST /_matrix/media/v3/upload?filename=report.txt",
                "PUT " + c + "/rooms/%21ops%3Alocalhost/send/m.room.message/{txn}",
                "PUT " + c + "/rooms/%21ops%3Alocalhost/send/m.room.message/{txn}",
                "POST " + c + "/join/%21dm%3Alocalhost",
                "PUT " + c + "/rooms/%21dm%3Alocalhost/send/m.room.message/{txn}",
                "PUT " + c + "/rooms/%21dm%3Alocalhost/send/m.room.message/{txn}",
            }));
  const auto requests = server.requests();
  // Indexes follow the call list above: 2 is the login, 4 and 5 the DM creation and record, 6 the
  // join, 7 the room creation, 8 the upload, 9 and 10 the #ops events, 13 the DM text event.
  EXPECT_EQ(requests[2].body, R"({"identifier":{"type":"m.id.user","user":"bob"},"initial_device_display_name":")" +
                                  asset.app_id + R"(","password":"pw","type":"m.login.password"})");
  EXPECT_EQ(requests[4].body, R"({"invite":["@ann:localhost"],"is_direct":true,"preset":"trusted_private_chat"})");
  EXPECT_EQ(requests[5].body, R"({"@ann:localhost":["!dm:localhost"]})");
  EXPECT_EQ(requests[6].body, "{}");
  // The room name is the target as written plus the app description, and the alias name is its
  // local part without '#'.
  EXPECT_EQ(requests[7].body, R"({"name":"#ops - )" + asset.app_desc +
                                  R"(","preset":"trusted_private_chat","room_alias_name":"ops","visibility":"private"})");
  EXPECT_EQ(requests[8].body, "all good");
  EXPECT_EQ(requests[8].header("content-type"), "text/plain");
  EXPECT_EQ(requests[8].header("authorization"), "Bearer SECRETTOKEN");
  EXPECT_EQ(requests[9].body,
            R"({"body":"report.txt","filename":"report.txt","info":{"mimetype":"text/plain","size":8},"msgtype":"m.file",)"
            R"("room_id":"!ops:localhost","type":"m.room.message","url":"mxc://localhost/file"})");
  EXPECT_EQ(requests[10].body, R"({"body":"# Backup done\r\n3 files","msgtype":"m.text"})");
  EXPECT_EQ(requests[13].body, requests[10].body);
  // Four events, four distinct transaction ids.
  EXPECT_EQ(std::set<std::string>(transactions.begin(), transactions.end()).size(), 4U) << "distinct ids";

  // The session is kept in the key store's file, readable by its owner only.
  std::vector<std::filesystem::path> files;
  // Exactly one cache.json must exist anywhere under the key store folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(keys.path)) {
    if (entry.path().filename() == "cache.json") files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1U);
  struct stat file_status {};
  ASSERT_EQ(::stat(files[0].c_str(), &file_status), 0);
  // Only the permission bits are compared: the file 0600, its folder 0700.
  EXPECT_EQ(file_status.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(files[0].parent_path().c_str(), &file_status), 0);
  EXPECT_EQ(file_status.st_mode & 0777, 0700U);
  const std::string content = testing::file_text(files[0]);
  EXPECT_NE(content.find("\"access_token\""), std::string::npos);

  // A later process: no discovery, login or join; the uploads and events only.
  const std::size_t before = server.requests().size();
  // The second send loads the session and rooms from the file, so only 5 calls follow: one upload
  // and four events.
  const auto second = send(url, report);
  ASSERT_EQ(summary(second), "ok");
  const std::vector<std::string> all = server.calls();
  const std::vector<std::string> later(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(later.size(), 5U);
  EXPECT_TRUE(later[0].starts_with("POST /_matrix/media/v3/upload"));
  for (std::size_t i = 1; i < later.size(); ++i) EXPECT_TRUE(later[i].starts_with("PUT " + c + "/rooms/")) << later[i];
}

TEST(MatrixHomeserver, ThrottledTwiceIsOneRateLimitedFailure) {
  FakeHomeserver server;
  // Both event attempts are throttled for 200 ms; the token URL with `discovery=no` skips login
  // and discovery.
  server.script("PUT /_matrix/client/v3/rooms/",
                {http_response(429, R"({"errcode":"M_LIMIT_EXCEEDED","retry_after_ms":200})"),
                 http_response(429, R"({"errcode":"M_LIMIT_EXCEEDED","retry_after_ms":200})")});
  const auto machine = loopback_machine();
  const auto sent = send("matrixs://tok@localhost:" + std::to_string(server.port()) + "/!room:localhost?discovery=no",
                         NotifyMessage{.body = "hi"}, machine);
  EXPECT_EQ(requests_to(server, "PUT /_matrix/client/v3/rooms/").size(), 2U);
  const auto sleeps = machine->sleeps();
  // The sleep is recorded rather than waited, since `loopback_machine` turns waiting off; one 200
  // ms sleep means one retry.
  EXPECT_EQ(std::ranges::count(sleeps, Duration::from_millis(200)), 1);
  ASSERT_EQ(sent.outcomes.size(), 1U);
  const auto& records = sent.outcomes[0].records;
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].key, "!room:localhost");
  ASSERT_TRUE(records[0].error);
  // The two 429s end as a single failed record for the room, classed rate-limited with the
  // server's 200 ms delay.
  const FailureKind kind = failure_retry_class(*records[0].error);
  EXPECT_EQ(kind.kind, FailureKind::Kind::RateLimited);
  EXPECT_EQ(kind.delay, Duration::from_millis(200));
}

TEST(MatrixHomeserver, AnUnreadableDirectRecordIsNotWrittenBack) {
  FakeHomeserver server;
  // Reading m.direct fails with 500. The DM is still created (the fake answers
  // "!created:localhost") and messaged, but the unread record is never overwritten, and a warning
  // says so.
  server.script("GET /_matrix/client/v3/user/", {http_response(500, "{}")});
  const auto sent = send("matrixs://tok@localhost:" + std::to_string(server.port()) + "/@ann?discovery=no",
                         NotifyMessage{.body = "hi"});
  EXPECT_EQ(summary(sent), "ok");
  EXPECT_TRUE(requests_to(server, "PUT /_matrix/client/v3/user/").empty());
  EXPECT_EQ(requests_to(server, "POST /_matrix/client/v3/createRoom").size(), 1U);
  EXPECT_EQ(requests_to(server, "PUT /_matrix/client/v3/rooms/%21created%3Alocalhost/send/").size(), 1U);
  const auto& warnings = sent.outcomes.at(0).warnings;
  EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& text) {
    return text.starts_with("Matrix DM: the direct-chat record could not be read");
  }));
}

TEST(MatrixHomeserver, AttachmentsGivenByPathAreReadFirst) {
  FakeHomeserver server;
  testing::TempFolder folder;
  const std::string path = (folder.path / "log.txt").string();
  std::ofstream(path) << "from disk";
  const std::string url = "matrixs://tok@localhost:" + std::to_string(server.port()) + "/!a:localhost?discovery=no";
  // An empty name gives the upload the generated filename "file001.dat", and the file's content is
  // read from disk.
  NotifyMessage message{.body = "hi", .attachments = {{.name = "", .path = path, .mime_type = "text/plain"}}};
  ASSERT_EQ(summary(send(url, message)), "ok");
  const auto uploads = requests_to(server, "POST /_matrix/media/v3/upload");
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_EQ(uploads[0].target, "/_matrix/media/v3/upload?filename=file001.dat");
  EXPECT_EQ(uploads[0].body, "from disk");

  // A missing file fails the send before any upload: the count stays at 1.
  message.attachments[0].path = (folder.path / "missing.txt").string();
  EXPECT_NE(summary(send(url, message)), "ok");
  EXPECT_EQ(requests_to(server, "POST /_matrix/media/v3/upload").size(), 1U);
}

TEST(MatrixHomeserver, ASplitMessageReachesEachRoomOncePerPiece) {
  FakeHomeserver server;
  // Only the first event PUT to !a answers 500; `retry=2` lets it be resent.
  server.script("PUT /_matrix/client/v3/rooms/%21a", {http_response(500, R"({"errcode":"M_UNKNOWN"})")});
  const std::string first(61000, 'x');
  const std::string second(3000, 'y');
  const auto sent = send("matrixs://tok@localhost:" + std::to_string(server.port()) +
                             "/!a:localhost/!b:localhost?discovery=no&retry=2&overflow=split",
                         NotifyMessage{.body = first + "\n" + second});
  EXPECT_EQ(summary(sent), "ok");
  std::multiset<std::string> delivered;
  int failed = 0;
  for (const auto& request : requests_to(server, "PUT /_matrix/client/v3/rooms/")) {
    // The four characters after "rooms/" are "%21a" or "%21b", and each body holds either the x
    // piece or the y piece.
    const std::string room = request.target.substr(std::string_view("/_matrix/client/v3/rooms/").size(), 4);
    const std::string piece = request.body.find("\"body\":\"x") != std::string::npos ? "x" : "y";
    delivered.insert(room + " " + piece);
  }
  for (const auto& call : server.calls()) failed += call.starts_with("PUT /_matrix/client/v3/rooms/%21a") ? 1 : 0;
  EXPECT_EQ(failed, 3) << "one failed post, then each piece once";
  // The failed x post to !a is still a received request, hence "%21a x" twice.
  EXPECT_EQ(delivered, (std::multiset<std::string>{"%21a x", "%21a x", "%21a y", "%21b x", "%21b y"}));
}

TEST(MatrixHomeserver, TargetsSharingAKeyStoreNeverReuseATransactionId) {
  FakeHomeserver server;
  testing::TempFolder keys;
  const std::string url = "matrixs://bob:pw@localhost:" + std::to_string(server.port()) + "/!a:localhost?keystore=" +
                          keys.path.string();
  const NotifyMessage message{.body = "hi"};
  ASSERT_EQ(summary(send(url, message)), "ok");
  // Two processes load the same file; one of them sends again from what it loaded.
  auto machine = loopback_machine();
  Notifier early = notifier_for(url, machine);
  ASSERT_EQ(summary(notifier_send(early, message)), "ok");
  ASSERT_EQ(summary(send(url, message)), "ok");
  ASSERT_EQ(summary(notifier_send(early, message)), "ok");

  std::vector<std::string> transactions;
  (void)calls_without_transactions(server, &transactions);
  ASSERT_EQ(transactions.size(), 4U);
  EXPECT_EQ(std::set<std::string>(transactions.begin(), transactions.end()).size(), 4U);
}

TEST(MatrixHomeserver, DroppingTheNotifierLogsOutOnlyAMemorySessionOfItsOwn) {
  FakeHomeserver server;
  const std::string port = std::to_string(server.port());
  // A password login without a key store holds its session in memory only and logs out when the
  // notifier is dropped; a token-only URL never logs out.
  for (const auto& [url, logs_out] : {std::pair{"matrixs://bob:pw@localhost:" + port + "/!a:localhost", true},
                                      std::pair{"matrixs://tok@localhost:" + port + "/!a:localhost", false}}) {
    // The server is shared by both iterations, so only logouts after this count are compared.
    const std::size_t before = requests_to(server, "POST /_matrix/client/v3/logout").size();
    {
      Notifier notifier = notifier_for(url, loopback_machine());
      ASSERT_EQ(summary(notifier_send(notifier, NotifyMessage{.body = "hi"})), "ok");
    }
    const auto logouts = requests_to(server, "POST /_matrix/client/v3/logout");
    EXPECT_EQ(logouts.size() - before, logs_out ? 1U : 0U) << url;
    if (logs_out) {
      EXPECT_EQ(logouts.back().body, "{}");
      EXPECT_EQ(logouts.back().header("authorization"), "Bearer SECRETTOKEN");
    }
  }
}

}  // namespace
}  // namespace corvanta::matrix
