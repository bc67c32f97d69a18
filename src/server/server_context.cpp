#include "server/server_context.hpp"

#include <iterator>

namespace quarrytide {

RunThreads::~RunThreads() {
  std::list<Running> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  for (Running& running : threads) running.thread.join();
}

std::error_code RunThreads::start(std::function<void()> body) {
  std::list<Running> finished;
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    threads_.push_back(Running{std::thread([body = std::move(body), done] {
                                 body();
                                 done->store(true, std::memory_order_release);
                               }),
                               done});
  } catch (const std::system_error& error) {
    for (Running& running : finished) running.thread.join();
    return error.code();
  }
  // Each of these has left its body: the join only collects it.
  for (Running& running : finished) running.thread.join();
  return {};
}

std::size_t RunThreads::unjoined() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::expected<bool, std::error_code> RunWorkers::run(std::function<void()> body, const std::function<void()>& waits,
                                                     const Start& start) {
  {
    std::lock_guard lock(mutex_);
    if (working_ >= bound_) {
      if (waits) waits();
      waiting_.push_back(std::move(body));
      return true;
    }
    ++working_;
  }
  if (std::error_code error = start([this, body = std::move(body)]() mutable { work(std::move(body)); })) {
    std::lock_guard lock(mutex_);
    --working_;
    return std::unexpected(error);
  }
  return false;
}

void RunWorkers::work(std::function<void()> body) {
  for (;;) {
    body();
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --working_;
      return;
    }
    body = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

std::size_t RunWorkers::working() const {
  std::lock_guard lock(mutex_);
  return working_;
}

std::size_t RunWorkers::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void StartedRuns::add(std::string_view collection, RunKind kind) {
  std::lock_guard lock(mutex_);
  runs_.emplace(std::string(collection), kind);
}

void StartedRuns::remove(std::string_view collection, RunKind kind) {
  std::lock_guard lock(mutex_);
  if (auto found = runs_.find({std::string(collection), kind}); found != runs_.end()) runs_.erase(found);
}

bool StartedRuns::contains(std::string_view collection, RunKind kind) const {
  std::lock_guard lock(mutex_);
  return runs_.contains({std::string(collection), kind});
}

std::shared_ptr<RunRegistry> server_run_registry(const ChangeSignal& changes) {
  return std::make_shared<RunRegistry>(
      [changes](std::string_view collection) { changes.mark_collection_changed(collection); });
}

std::shared_ptr<const Configuration> configuration_snapshot(const ServerContext& server) {
  std::shared_lock lock(server.configuration_mutex);
  return server.configuration;
}

std::shared_ptr<Services> services_snapshot(const ServerContext& server) {
  std::shared_lock lock(server.configuration_mutex);
  return server.services;
}

void replace_configuration(ServerContext& server, std::shared_ptr<const Configuration> configuration) {
  std::shared_ptr<const Configuration> old;
  std::lock_guard lock(server.configuration_mutex);
  if (!server.services && configuration) server.services = configuration->services;
  old = std::exchange(server.configuration, std::move(configuration));
}

}  // namespace quarrytide
