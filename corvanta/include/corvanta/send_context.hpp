// What a service sees while it sends: the `SendContext` of one delivery (the Asset the target
// sees, its store, the progress map, the results of the resources asked for the current piece,
// the environment) and the `PieceContext` of the piece being sent. Built by the delivery of a
// target on its own thread and handed to the service's operations by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <corvanta/asset.hpp>
#include <corvanta/machine.hpp>
#include <corvanta/notify_message.hpp>

namespace corvanta {

class DeliveryProgress;
class Environment;
class Store;

// A service's limits in characters and lines; 0 means no limit.
struct MessageLimits {
  std::uint64_t title_max = 0;
  std::uint64_t body_max = 0;
  std::uint64_t max_lines = 0;
};

struct LocalResult {
  FileOp request;
  FileResult result;
};

struct RemoteResult {
  HttpRequest request;
  HttpResult result;
};

struct SendContext {
  Asset asset;
  std::shared_ptr<Store> target_store;
  DeliveryProgress* progress = nullptr;  // only when the delivery may retry
  std::vector<LocalResult> local_results;
  std::vector<RemoteResult> remote_results;
  std::shared_ptr<const Environment> env;
  bool time_zone = false;
};

struct PieceContext {
  std::string title;
  std::string body;
  std::vector<const Attachment*> attachments;
  NotifyType notify_type = NotifyType::Info;
  BodyFormat format = BodyFormat::Text;
  std::optional<BodyFormat> source_format;
  std::uint64_t index = 0;
  std::uint64_t count = 1;
  const NotifyMessage* message = nullptr;
};

}  // namespace corvanta
