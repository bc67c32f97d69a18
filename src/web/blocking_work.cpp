#include "web/blocking_work.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <optional>

#include "base/i18n.hpp"
#include "server/blocking_pool.hpp"

namespace quarrytide {

namespace {

// The end of one piece of work: hands `then` its failure text on the runtime's thread, bound to
// the work's language. Dropped without `finish` (the pool stopped before the work started), it
// hands it the text of a cancelled task.
class WorkEnd {
 public:
  WorkEnd(boost::asio::io_context& runtime, std::shared_ptr<const MessageBundle> language,
          std::function<void(std::string)> then)
      : runtime_(runtime), language_(std::move(language)), then_(std::move(then)) {}
  WorkEnd(const WorkEnd&) = delete;
  WorkEnd& operator=(const WorkEnd&) = delete;
  ~WorkEnd() {
    if (then_) post_end(std::nullopt);
  }

  const std::shared_ptr<const MessageBundle>& language() const { return language_; }

  // `failure` empty: the work ended normally.
  void finish(std::string failure) { post_end(std::move(failure)); }

 private:
  void post_end(std::optional<std::string> failure) {
    boost::asio::post(runtime_, [language = language_, then = std::move(then_), failure = std::move(failure)]() mutable {
      TaskLanguageBinding bound(language);
      then(failure ? std::move(*failure) : message_text("web-task-cancelled"));
    });
    then_ = nullptr;
  }

  boost::asio::io_context& runtime_;
  std::shared_ptr<const MessageBundle> language_;
  std::function<void(std::string)> then_;
};

}  // namespace

void BlockingWork::run(std::shared_ptr<const MessageBundle> language, std::function<void()> work,
                       std::function<void(std::string failure)> then) {
  auto end = std::make_shared<WorkEnd>(runtime_, language ? std::move(language) : process_bundle(), std::move(then));
  boost::asio::post(pool_.pool(), [end = std::move(end), work = std::move(work)] {
    std::string failure;
    {
      CurrentLanguageOverride in_language(end->language());
      try {
        work();
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = message_text("web-task-failed");
      } catch (...) {
        failure = message_text("web-task-failed");
      }
    }
    end->finish(std::move(failure));
  });
}

void BlockingWork::post(std::function<void()> work) { boost::asio::post(pool_.pool(), std::move(work)); }

}  // namespace quarrytide
