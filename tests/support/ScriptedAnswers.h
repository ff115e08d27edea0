// Answers a test scripts in advance for the questions and pickers a page
// would put to a person: Yes/No in order (Yes when none is left), and the
// files and folders to pick (none chosen when none is left).
#pragma once

#include <deque>
#include <filesystem>
#include <optional>

namespace brindle::test {

struct ScriptedAnswers {
  std::deque<bool> answers;
  std::deque<std::optional<std::filesystem::path>> files;
  std::deque<std::optional<std::filesystem::path>> folders;

  bool nextAnswer() { return take(answers).value_or(true); }
  std::optional<std::filesystem::path> nextFile() { return take(files).value_or(std::nullopt); }
  std::optional<std::filesystem::path> nextFolder() { return take(folders).value_or(std::nullopt); }

 private:
  template <class T>
  static std::optional<T> take(std::deque<T>& q) {
    if (q.empty()) return std::nullopt;
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
};

}  // namespace brindle::test
