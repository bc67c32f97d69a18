// The engine's configuration of "home" with a server context whose run threads are kept, not
// started: a test runs their bodies with `run_threads`. Steps only count themselves unless a test
// gives `server.execute` another body; no run asks to keep the computer awake.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "server/server_context.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {

struct ServerFixture : EngineFixture {
  ServerFixture() {
    environment.set("TZ", "UTC");
    environment.set("QUARRYTIDE_KEEP_AWAKE", "false");
    clock->set(now);
    server.start_thread = [this](std::function<void()> body) {
      if (thread_error) return thread_error;
      bodies.push_back(std::move(body));
      return std::error_code{};
    };
    server.execute = [this](const Configuration&, const RunContext&, const StepKind&) { ++steps; };
  }
  void share_configuration() { server.configuration = std::make_shared<const Configuration>(configuration); }
  void run_threads() {
    auto started = std::move(bodies);
    for (auto& body : started) body();
  }

  ScopedEnvironment environment;
  const Timestamp now{1'700'000'000, 123'456'789};
  ServerContext server;
  std::vector<std::function<void()>> bodies;
  std::error_code thread_error;
  std::atomic<int> steps = 0;  // steps may run side by side
};

}  // namespace quarrytide
