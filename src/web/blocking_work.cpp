#include "web/blocking_work.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>

#include "base/i18n.hpp"
#include "server/blocking_pool.hpp"

namespace quarrytide {

void BlockingWork::run(std::shared_ptr<const MessageBundle> language, std::function<void()> work,
                       std::function<void(std::string failure)> then) {
  boost::asio::post(pool_.pool(), [&runtime = runtime_, language = std::move(language), work = std::move(work),
                                   then = std::move(then)]() mutable {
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
    boost::asio::post(runtime, [language = std::move(language), then = std::move(then),
                                failure = std::move(failure)]() mutable {
      TaskLanguageBinding bound(language ? language : process_bundle());
      then(std::move(failure));
    });
  });
}

}  // namespace quarrytide
