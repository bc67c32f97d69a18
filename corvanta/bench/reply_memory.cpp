// The memory one send costs when the service answers with a reply near the body limit: one Slack
// bot message to a loopback peer standing in for slack.com that answers with a 16 MiB JSON
// object (the members a send reads, then a long array of small objects). Run it under `/usr/bin/time -v` and read the
// maximum resident set size; an argument "matrix" sends to a Matrix peer that answers alike.
#include <cstdio>
#include <string>
#include <string_view>

#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include "support/chat_peer.hpp"

int main(int argc, char** argv) {
  namespace peers = corvanta::testing;
  const bool matrix = argc > 1 && std::string_view(argv[1]) == "matrix";
  // What a service would need, then many small values: the kind of reply that costs most once read
  // into a document.
  std::string reply = R"({"ok":true,"channel":"C1","room_id":"!room:matrix.example","event_id":"$e",)"
                      R"("user_id":"@bot:matrix.example","pad":[)";
  while (reply.size() < 16 * 1024 * 1024 - 16) reply += R"({"a":1},)";
  reply += R"({"a":1}]})";
  const peers::ServicePeer peer({"slack.com", "matrix.example"}, [&](const peers::ReceivedRequest&) {
    return peers::http_response(200, reply, "Content-Type: application/json\r\n");
  });
  const std::string url = matrix ? "matrixs://token@matrix.example/!room:matrix.example?discovery=no"
                                 : "slack://xoxb-1234-abcd/#general";
  const std::string summary = peer.send(url, {.title = "T", .body = "B"});
  std::printf("%s: %s\n", matrix ? "matrix" : "slack", summary.c_str());
  return 0;
}
