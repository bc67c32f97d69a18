/*
 * Runs blocking work on a Boost.Asio thread pool and posts each outcome back to the runtime's
 * io_context. The work runs under the caller's language, or the process's when none is given. Any
 * exception becomes failure text. The continuation then runs on the runtime thread, bound to the
 * same language.
 */
#include "web/blocking_pool.hpp"

#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <string>

#include "base/i18n.hpp"

namespace quarrytide {

struct BlockingPool::State {
  State(boost::asio::io_context& io, std::size_t threads) : runtime(io), pool(threads) {}
  boost::asio::io_context& runtime;
  boost::asio::thread_pool pool;
};

// Zero threads is raised to one, so posted work always has a thread to run on.
BlockingPool::BlockingPool(boost::asio::io_context& runtime, std::size_t threads)
    : state_(std::make_unique<State>(runtime, threads == 0 ? 1 : threads)) {}

// join waits for the posted work, so destroying the pool blocks until that work ends.
BlockingPool::~BlockingPool() { state_->pool.join(); }

void BlockingPool::run(std::shared_ptr<const MessageBundle> language, std::function<void()> work,
                       std::function<void(std::string failure)> then) {
  boost::asio::post(state_->pool, [&runtime = state_->runtime, language = std::move(language), work = std::move(work),
                                   then = std::move(then)]() mutable {
    pthread_setname_np(pthread_self(), "quarrytide");
    std::string failure;
    {
      CurrentLanguageOverride in_language(language ? language : process_bundle());
      try {
        work();
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = message_text("web-task-failed");
      } catch (...) {
        failure = message_text("web-task-failed");
      }
    }
    // The language is moved only after the override scope has closed, so the work and the
    // continuation see the same bundle.
    boost::asio::post(runtime, [language = std::move(language), then = std::move(then),
                                failure = std::move(failure)]() mutable {
      TaskLanguageBinding bound(language ? language : process_bundle());
      then(std::move(failure));
    });
  });
}

}  // namespace quarrytide
