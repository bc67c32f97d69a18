#include "services/matrix/server/rooms.hpp"

#include <gtest/gtest.h>

#include "services/matrix/identifiers.hpp"
#include "services/matrix/server_fixture.hpp"

namespace corvanta::matrix {
namespace {

class MatrixRooms : public MatrixServerTest {
 protected:
  Session ready_session() {
    Session out = session();
    out->access_token = "t";
    out->user_id = user_id;
    out->home_server = home_server;
    return out;
  }

  std::optional<std::string> resolve(const nlohmann::json& room) {
    std::optional<std::string> joined;
    EXPECT_TRUE(run(Plan::defer([&] {
      return matrix_resolve_rooms(ready_session(), room, [&](Session, std::optional<std::string> id) {
        joined = std::move(id);
        return Plan::done();
      });
    })));
    return joined;
  }

  std::optional<nlohmann::json> dm_room(const std::string& user) {
    std::optional<nlohmann::json> found;
    EXPECT_TRUE(run(Plan::defer([&] {
      return matrix_dm_room(ready_session(), user, [&](Session, std::optional<nlohmann::json> room) {
        found = std::move(room);
        return Plan::done();
      });
    })));
    return found;
  }

  std::optional<std::string> user_id = "@bob:server-a";
  std::optional<std::string> home_server = "server-a";
  const std::string client = "http://hs/_matrix/client/v3";
};

TEST(MatrixIdentifiers, FormsAndPathSegments) {
  EXPECT_EQ(match_room_id(" %21abc%3Aserver-a ")->server, "server-a");
  EXPECT_EQ(match_room_id("&#33;abc")->local, "abc");
  EXPECT_EQ(match_room_alias("general")->local, "general");
  EXPECT_FALSE(match_room_alias("@bob:server-a"));
  EXPECT_EQ(match_user_id("%40bob%3aserver-a")->server, "server-a");
  EXPECT_EQ(server_name_of("@bob:server-a:8448"), "server-a:8448");
  EXPECT_EQ(server_name_of("bob"), std::nullopt);
  EXPECT_EQ(encode_path_segment("#room:server-a/x é"), "%23room%3Aserver-a/x%20%C3%A9");
}

TEST_F(MatrixRooms, JoinPathsAndCacheKeys) {
  struct Case {
    const char* label;
    std::string room;
    bool hsreq;
    std::optional<std::string> home_server;
    std::string join;
    std::string key;
  };
  const Case cases[] = {
      {"id with server", "!abc:server-a", true, std::nullopt, "/join/%21abc%3Aserver-a", "!abc:server-a"},
      {"encoded id with blanks", " %21abc%3Aserver-a ", true, std::nullopt, "/join/%21abc%3Aserver-a", "!abc:server-a"},
      {"id completed by the homeserver", "!abc", true, "server-a", "/join/%21abc%3Aserver-a", "!abc:server-a"},
      {"id left alone without hsreq", "!abc", false, "server-a", "/join/%21abc", "!abc:server-a"},
      {"id without any server", "!abc", true, std::nullopt, "/join/%21abc", "!abc"},
      {"bare alias", "general", true, "server-a", "/join/%23general%3Aserver-a", "#general:server-a"},
      {"alias from the user id", "#general", true, std::nullopt, "/join/%23general%3Aserver-a", "#general:server-a"},
  };
  for (const Case& c : cases) {
    machine->requests.clear();
    store->clear({});
    config.hsreq = c.hsreq;
    home_server = c.home_server;
    answers = {answer(200, R"({"room_id":"!joined:server-a"})")};
    EXPECT_EQ(resolve(c.room), "!joined:server-a") << c.label;
    EXPECT_EQ(calls(), std::vector<std::string>{"POST " + client + c.join}) << c.label;
    EXPECT_EQ(body_of(0), "{}") << c.label;
    EXPECT_EQ(cached_room_id(*store, c.key)->id, "!joined:server-a") << c.label;
    EXPECT_EQ(resolve(c.room), "!joined:server-a") << c.label;
    EXPECT_EQ(machine->requests.size(), 1U) << c.label << ": the second resolution is cached";
  }
}

TEST_F(MatrixRooms, AnswersThatJoinNothing) {
  answers = {answer(200, "{}"), answer(200, R"({"room_id":"!r:server-a"})")};
  EXPECT_EQ(resolve("!abc:server-a"), std::nullopt);
  EXPECT_EQ(resolve("!abc:server-a"), "!r:server-a") << "an answer without a room id is not cached";

  store->set("!old:server-a", nlohmann::json{{"id", nullptr}, {"home_server", "server-a"}}, std::nullopt);
  machine->requests.clear();
  EXPECT_EQ(resolve("!old:server-a"), std::nullopt);
  EXPECT_TRUE(machine->requests.empty()) << "a cached entry without a text id is not asked again";

  user_id.reset();
  home_server.reset();
  EXPECT_EQ(resolve("#general"), std::nullopt);
  EXPECT_EQ(resolve("@bob:server-a"), std::nullopt);
  EXPECT_EQ(resolve(5), std::nullopt);
  EXPECT_TRUE(machine->requests.empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Could not resolve a homeserver for Matrix room alias #general.",
                                                  "Ignoring illegally formed room @bob:server-a from Matrix server list."}));
}

TEST_F(MatrixRooms, AliasRoomsAreCreatedOrLookedUp) {
  answers = {answer(404, R"({"errcode":"M_NOT_FOUND"})"), answer(400, R"({"errcode":"M_ROOM_IN_USE"})"),
             answer(200, R"({"room_id":"!dir:server-b"})")};
  EXPECT_EQ(resolve("#ops:server-b"), "!dir:server-b");
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST " + client + "/join/%23ops%3Aserver-b", "POST " + client + "/createRoom",
                                               "GET " + client + "/directory/room/%23ops%3Aserver-b"}));
  EXPECT_EQ(body_of(1),
            R"({"name":"#ops - Backups","preset":"trusted_private_chat","room_alias_name":"ops","visibility":"private"})");
  EXPECT_FALSE(cached_room_id(*store, "#ops:server-b")) << "a directory answer is not cached";

  machine->requests.clear();
  answers = {answer(404, "{}"), answer(200, R"({"room_id":"!new:server-b","room_alias":"#ops:server-b"})")};
  EXPECT_EQ(resolve("#ops:server-b"), "!new:server-b");
  EXPECT_EQ(cached_room_id(*store, "#ops:server-b")->id, "!new:server-b");

  machine->requests.clear();
  (void)warnings();
  answers = {answer(403, R"({"errcode":"M_FORBIDDEN"})")};
  EXPECT_EQ(resolve("#private:server-b"), std::nullopt);
  EXPECT_EQ(machine->requests.size(), 1U);
  const auto recorded = warnings();
  EXPECT_EQ(recorded.back(), "Could not join Matrix room alias #private:server-b (error=403). If this is a private room, "
                             "ensure the user is invited or already joined. Otherwise specify the room_id (!...).");
}

TEST_F(MatrixRooms, DirectMessageRooms) {
  const std::string record = "GET " + client + "/user/%40bob%3Aserver-a/account_data/m.direct";
  const std::string create = "POST " + client + "/createRoom";
  const std::string write = "PUT " + client + "/user/%40bob%3Aserver-a/account_data/m.direct";
  struct Case {
    const char* label;
    std::vector<HttpResult> answers;
    std::optional<nlohmann::json> room;
    std::vector<std::string> calls;
    std::string written;  // the record written back
  };
  const Case cases[] = {
      {"no record yet", {answer(404, "{}"), answer(200, R"({"room_id":"!dm:server-a"})")}, "!dm:server-a",
       {record, create, write}, R"({"@ann:server-a":["!dm:server-a"]})"},
      {"a record with the user's rooms", {answer(200, R"({"@ann:server-a":["!one:x","!two:x"]})")}, "!one:x", {record}, ""},
      {"a record with other users",
       {answer(200, R"({"@zed:x":["!z:x"],"@ann:server-a":"bad"})"), answer(200, R"({"room_id":"!dm:server-a"})")},
       "bad", {record}, ""},
      {"a record with an empty list",
       {answer(200, R"({"@zed:x":["!z:x"],"@ann:server-a":[]})"), answer(200, R"({"room_id":"!dm:server-a"})")},
       "!dm:server-a", {record, create, write}, R"({"@ann:server-a":["!dm:server-a"],"@zed:x":["!z:x"]})"},
      {"a member that is a number", {answer(200, R"({"@ann:server-a":1})")}, std::nullopt, {record}, ""},
      {"the record could not be read", {answer(500, "{}"), answer(200, R"({"room_id":"!dm:server-a"})")},
       "!dm:server-a", {record, create}, ""},
      {"no room id in the creation", {answer(404, "{}"), answer(200, R"({"room_id":null})")}, std::nullopt,
       {record, create}, ""},
  };
  for (const Case& c : cases) {
    machine->requests.clear();
    store->clear({});
    answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(dm_room("@ann"), c.room) << c.label;
    EXPECT_EQ(calls(), c.calls) << c.label;
    if (c.calls.size() > 1) {
      EXPECT_EQ(body_of(1), R"({"invite":["@ann:server-a"],"is_direct":true,"preset":"trusted_private_chat"})") << c.label;
    }
    if (!c.written.empty()) {
      EXPECT_EQ(body_of(2), c.written) << c.label;
    }
    EXPECT_EQ(store->get("dm_room_@ann:server-a"), c.room) << c.label;
  }
  const auto recorded = warnings();
  EXPECT_NE(std::ranges::find(recorded, "Matrix DM: the direct-chat record could not be read; the room !dm:server-a of "
                                        "@ann:server-a is not added to it."),
            recorded.end());

  machine->requests.clear();
  store->set("dm_room_@ann:server-a", "!dm:server-a", std::nullopt);
  EXPECT_EQ(dm_room("%40ann"), "!dm:server-a") << "the cache answers";
  EXPECT_TRUE(machine->requests.empty());
  home_server.reset();
  EXPECT_EQ(dm_room("@ann"), std::nullopt);
  EXPECT_EQ(dm_room("ann"), std::nullopt);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Matrix DM: no home server known for user \"@ann\".",
                                                  "Matrix DM: invalid user identifier \"ann\"."}));

  user_id.reset();
  home_server = "server-a";
  store->clear({});
  machine->requests.clear();
  answers = {answer(200, R"({"room_id":"!solo:server-a"})")};
  EXPECT_EQ(dm_room("@ann"), "!solo:server-a");
  EXPECT_EQ(calls().back(), create) << "without an own user id no record is read or written";
  EXPECT_EQ(machine->requests.size(), 1U);
}

}  // namespace
}  // namespace corvanta::matrix
