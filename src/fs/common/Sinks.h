// The small interfaces through which engines report to whoever runs them:
// a page, the command line or a test. Each has a null implementation and a
// recording one for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brindle {

// Messages a user must see (the GUI shows a box, the CLI prints to stderr).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void message(const std::string& text) = 0;
};

class NullMessageSink final : public MessageSink {
 public:
  void message(const std::string&) override {}
};

class RecordingMessageSink final : public MessageSink {
 public:
  void message(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Progress range, position and the status line of the page running the work.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void setRange(int64_t lo, int64_t hi) = 0;
  virtual void setPosition(int64_t position) = 0;
  virtual void setStatus(const std::string& text) = 0;
};

class NullProgressSink final : public ProgressSink {
 public:
  void setRange(int64_t, int64_t) override {}
  void setPosition(int64_t) override {}
  void setStatus(const std::string&) override {}
};

class RecordingProgressSink : public ProgressSink {
 public:
  void setRange(int64_t lo, int64_t hi) override { ranges.push_back({lo, hi}); }
  void setPosition(int64_t position) override { positions.push_back(position); }
  void setStatus(const std::string& text) override { statuses.push_back(text); }

  struct Range {
    int64_t lo, hi;
  };
  std::vector<Range> ranges;
  std::vector<int64_t> positions;
  std::vector<std::string> statuses;
};

// The browse tree a parser fills with its top level. Item ids are issued by
// the sink at once, so a worker never waits for the interface thread.
using ItemId = int64_t;
inline constexpr ItemId kNoItem = -1;
enum class ItemIcon { Drive, Folder, File };

class TreeSink {
 public:
  virtual ~TreeSink() = default;
  // `data` is the parser's handle for the entry (its table index or ID), -1 for none.
  virtual ItemId insertItem(ItemId parent, const std::string& text, ItemIcon icon, int64_t data) = 0;
  virtual void setItemColor(ItemId item, uint32_t rgb) = 0;
  virtual void setItemText(ItemId item, const std::string& text) = 0;
  virtual void expand(ItemId item) = 0;
  virtual void deleteAll() = 0;
};

class NullTreeSink final : public TreeSink {
 public:
  ItemId insertItem(ItemId, const std::string&, ItemIcon, int64_t) override { return next_++; }
  void setItemColor(ItemId, uint32_t) override {}
  void setItemText(ItemId, const std::string&) override {}
  void expand(ItemId) override {}
  void deleteAll() override {}

 private:
  ItemId next_ = 0;
};

class RecordingTreeSink final : public TreeSink {
 public:
  struct Item {
    ItemId parent;
    std::string text;
    ItemIcon icon;
    int64_t data;
    uint32_t color = 0;
    bool expanded = false;
  };
  ItemId insertItem(ItemId parent, const std::string& text, ItemIcon icon, int64_t data) override {
    items.push_back({parent, text, icon, data});
    return static_cast<ItemId>(items.size() - 1);
  }
  void setItemColor(ItemId item, uint32_t rgb) override { items.at(static_cast<size_t>(item)).color = rgb; }
  void setItemText(ItemId item, const std::string& text) override { items.at(static_cast<size_t>(item)).text = text; }
  void expand(ItemId item) override { items.at(static_cast<size_t>(item)).expanded = true; }
  void deleteAll() override { items.clear(); }
  std::vector<Item> items;
};

inline constexpr uint32_t kDeletedColor = 0xFF0000;  // red, as 0xRRGGBB

// The stop flag a page sets and a worker polls.
using StopFlag = std::atomic<bool>;

// Cooperative pause: a worker passes the gate where it tests the stop flag and
// waits there while the page holds it paused. Stopping releases a paused worker.
class PauseGate {
 public:
  void pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    wake_.notify_all();
  }
  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  // Blocks while paused, unless the stop flag is raised meanwhile.
  void pass(const StopFlag& stop) {
    std::unique_lock lock(mutex_);
    while (paused_ && !stop.load()) wake_.wait_for(lock, std::chrono::milliseconds(50));
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool paused_ = false;
};

}  // namespace brindle
