#include "pages/Worker.h"

#include "pages/Page.h"

namespace brindle::pages {

// The job's progress and message sinks: each report is copied and posted to
// the page, which handles it on the interface thread.
class Worker::Sinks final : public ProgressSink, public MessageSink {
 public:
  explicit Sinks(Page& page) : page_(page) {}
  void setRange(int64_t lo, int64_t hi, ProgressUnit) override {
    page_.post([&page = page_, lo, hi] { page.workerRange(lo, hi); });
  }
  void setPosition(int64_t position) override {
    page_.post([&page = page_, position] { page.workerPosition(position); });
  }
  void setStatus(const std::string& text) override {
    page_.post([&page = page_, text] { page.workerStatus(text); });
  }
  void message(Severity severity, const std::string& text) override {
    page_.post([&page = page_, severity, text] { page.workerMessage(severity, text); });
  }

 private:
  Page& page_;
};

Worker::Worker(Page& page) : page_(page) {}

Worker::~Worker() { stopAndWait(); }

bool Worker::start(std::function<void(Job&)> work, std::function<void()> done) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  gate_.resume();
  running_ = true;
  auto token = std::make_shared<bool>(true);
  current_ = token;
  thread_ = std::thread([this, work = std::move(work), done = std::move(done), token]() mutable {
    {
      Sinks sinks(page_);
      Job job(stop_, gate_, sinks, sinks);
      work(job);
    }
    // The page outlives this post only if it is still open; a stopAndWait
    // meanwhile has dropped this run's token.
    page_.post([this, done = std::move(done), token] {
      if (current_ != token) return;
      if (thread_.joinable()) thread_.join();
      running_ = false;
      current_.reset();
      page_.showWorkerMessages();
      if (done) done();
      page_.changed();
    });
  });
  return true;
}

void Worker::pause() {
  if (running_) gate_.pause();
}

void Worker::resume() { gate_.resume(); }

void Worker::stop() {
  stop_ = true;
  gate_.resume();
}

void Worker::stopAndWait() {
  stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
  current_.reset();
}

}  // namespace brindle::pages
