// A thread starter that starts real threads and counts them, and how many have ended, so tests can
// see how many workers a pool keeps and that they were joined.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace corvanta::testing {

struct CountedThreads {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};

  // Must not outlive this object's threads.
  std::function<std::thread(std::function<void()>)> starter() {
    return [this](std::function<void()> body) {
      ++started;
      return std::thread([this, body = std::move(body)] {
        body();
        ++ended;
      });
    };
  }
};

}  // namespace corvanta::testing
