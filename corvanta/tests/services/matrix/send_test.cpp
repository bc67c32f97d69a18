#include "services/matrix/server/send.hpp"

#include <gtest/gtest.h>

#include "services/matrix/server_fixture.hpp"
#include "services/progress.hpp"

namespace corvanta::matrix {
namespace {

class MatrixDelivery : public MatrixServerTest {
 protected:
  // Runs the walk for a ready session; the records of the plan's targets are kept.
  bool deliver() {
    const WarningScope scope(collector);
    context = PlanContext{.machine = machine};
    return run_plan(Plan::defer([this] {
                      auto record = std::make_shared<MessageRecord>(message);
                      Session ready = load_session({std::make_shared<const Config>(config), std::move(record), store,
                                                    machine->env, &progress, piece});
                      ready->access_token = token;
                      ready->user_id = "@bob:hs";
                      return matrix_deliver(std::move(ready));
                    }),
                    context);
  }

  std::vector<std::string> record_texts() const {
    std::vector<std::string> out;
    for (const AttemptRecord& record : context.records) {
      out.push_back(record.key.value_or("") + (record.error ? ": " + fmt_notify_error(*record.error) : ""));
    }
    return out;
  }

  MessageRecord message = [] {
    MessageRecord out;
    out.app_id = "Quarrytide";
    out.body = "b";
    return out;
  }();
  std::optional<std::string> token = "t";
  DeliveryProgress progress;
  std::uint64_t piece = 0;
  PlanContext context;
  const std::string client = "http://hs/_matrix/client/r0";
};

TEST_F(MatrixDelivery, Version2PostsTheImageAndOnlyImageAttachments) {
  config.version = MatrixVersion::V2;
  config.rooms = {"!a:hs", "!b:hs"};
  message.image_url = "https://img/s.png";
  message.attachments = {{"r.pdf", "application/pdf", std::make_shared<const std::string>("PDF")},
                         {"p.png", "image/png", std::make_shared<const std::string>("PNG")}};
  answers = {answer(200, R"({"room_id":"!a:hs"})"), answer(200, R"({"content_uri":"mxc://hs/p"})"),
             answer(200, "{}"), answer(200, "{}"), answer(200, "{}"), answer(200, R"({"room_id":"!b:hs"})")};
  ASSERT_TRUE(deliver());
  std::vector<std::string> sent = calls();
  for (std::string& call : sent) {
    if (const auto at = call.find("/send/m.room.message/"); at != std::string::npos) call.resize(at + 5);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "POST " + client + "/join/%21a%3Ahs", "POST http://hs/_matrix/media/r0/upload?filename=p.png",
                      "PUT " + client + "/rooms/%21a%3Ahs/send", "PUT " + client + "/rooms/%21a%3Ahs/send",
                      "PUT " + client + "/rooms/%21a%3Ahs/send", "POST " + client + "/join/%21b%3Ahs",
                      "PUT " + client + "/rooms/%21b%3Ahs/send", "PUT " + client + "/rooms/%21b%3Ahs/send",
                      "PUT " + client + "/rooms/%21b%3Ahs/send"}));
  EXPECT_EQ(body_of(2), R"({"body":"info","msgtype":"m.image","url":"https://img/s.png"})");
  EXPECT_EQ(body_of(3),
            R"({"body":"tta.webp","info":{"mimetype":"image/png"},"msgtype":"m.image","room_id":"!a:hs","type":"m.room.message","url":"mxc://hs/p"})");
  EXPECT_EQ(body_of(4), R"({"body":"b","msgtype":"m.text"})");
  EXPECT_EQ(record_texts(), (std::vector<std::string>{"!a:hs", "!b:hs"}));
  EXPECT_TRUE(delivery_progress_lookup(&progress, "target:0:!a:hs"));
}

TEST_F(MatrixDelivery, EachTargetHasItsOwnOutcome) {
  config.rooms = {"!a:hs", "!b:hs", "!c:hs"};
  config.users = {"@ann:hs"};
  message.attachments = {{"r.txt", "text/plain", std::make_shared<const std::string>("x")}};
  answers = {answer(200, R"({"@ann:hs":["!dm:hs"]})"),                     // the direct-message record
             answer(403, R"({"errcode":"M_FORBIDDEN"})"),                  // join !a
             answer(200, R"({"room_id":"!b:hs"})"), answer(200, R"({"content_uri":"mxc://hs/r"})"),
             answer(500, "{}"), answer(200, "{}"),                         // !b: attachment fails, text goes
             answer(200, R"({"room_id":"!c:hs"})"), answer(200, "{}"), answer(502, "{}"),  // !c: text fails
             answer(200, R"({"room_id":"!dm:hs"})")};
  EXPECT_FALSE(deliver());
  EXPECT_EQ(record_texts(),
            (std::vector<std::string>{"!a:hs: room join: service error: could not join the room",
                                      "!b:hs: send: service error: attachment post failed",
                                      "!c:hs: send: HTTP 502: message post failed", "@ann:hs"}));
  EXPECT_FALSE(delivery_progress_lookup(&progress, "target:0:!b:hs")) << "posted again in full by a retry";
  EXPECT_TRUE(delivery_progress_lookup(&progress, "target:0:@ann:hs"));

  // The retry of the piece asks only for what was not delivered.
  machine->requests.clear();
  answers = {answer(200, R"({"room_id":"!a:hs"})")};
  EXPECT_TRUE(deliver());
  EXPECT_EQ(record_texts(), (std::vector<std::string>{"@ann:hs", "!a:hs", "!b:hs", "!c:hs"}));
  const auto sent = calls();
  EXPECT_EQ(std::ranges::count_if(sent, [](const std::string& call) { return call.find("%21dm") != std::string::npos; }), 0);
}

TEST_F(MatrixDelivery, NoRoomsToNotify) {
  token.reset();
  EXPECT_FALSE(deliver());
  EXPECT_TRUE(machine->requests.empty());
  EXPECT_EQ(record_texts(), std::vector<std::string>{": room lookup: service error: there were no Matrix rooms to notify"});
  const auto recorded = warnings();
  EXPECT_NE(std::ranges::find(recorded, "There were no Matrix rooms specified to notify."), recorded.end());

  token = "t";
  answers = {answer(200, R"({"joined_rooms":["!j:hs",5]})"), answer(200, R"({"room_id":"!j:hs"})")};
  EXPECT_FALSE(deliver());
  EXPECT_EQ(record_texts(), (std::vector<std::string>{"!j:hs", "5: room join: service error: could not join the room"}));
}

TEST_F(MatrixDelivery, AFailedUploadEndsTheSend) {
  config.rooms = {"!a:hs"};
  message.attachments = {{"r.txt", "text/plain", std::make_shared<const std::string>("x")},
                         {"s.txt", "text/plain", std::make_shared<const std::string>("y")}};
  answers = {answer(200, R"({"room_id":"!a:hs"})"), answer(413, R"({"errcode":"M_TOO_LARGE"})")};
  EXPECT_FALSE(deliver());
  EXPECT_EQ(record_texts(), std::vector<std::string>{": upload: service error: Matrix attachment upload failed"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST http://hs/_matrix/client/v3/join/%21a%3Ahs",
                                               "POST http://hs/_matrix/media/v3/upload?filename=r.txt"}));
}

}  // namespace
}  // namespace corvanta::matrix
