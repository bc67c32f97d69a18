// The schedule's configuration of one collection "home" with the run machinery: a fake rustic
// runner that records what it was asked, a fake platform, a run registry that counts its changes,
// and a recording state log.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_registry.hpp"
#include "schedule/schedule_fixture.hpp"
#include "state/run_rows.hpp"
#include "state/state_log.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_runners.hpp"

namespace quarrytide {

struct EngineFixture : ScheduleFixture {
  EngineFixture() {
    configuration.services->platform = &platform;
    configuration.services->runner = runner;
    configuration.services->registry = std::make_shared<RunRegistry>([this](std::string_view) { ++changes; });
    set_state_log_sink([this](const LogEvent& event) {
      std::lock_guard lock(events_mutex);
      events.push_back(event);
    });
  }
  ~EngineFixture() override { set_state_log_sink({}); }

  template <typename Event>
  std::size_t count_events_of() {
    std::lock_guard lock(events_mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(events, [](const LogEvent& event) { return std::holds_alternative<Event>(event); }));
  }

  FakePlatform platform;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::atomic<int> changes{0};
  std::mutex events_mutex;
  std::vector<LogEvent> events;
};

}  // namespace quarrytide
