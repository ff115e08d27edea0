// The chain of pages: the first page at the bottom, the one shown on top.
// Next opens a new page on top (a new visit starts that page afresh), Back
// closes the top page and shows the one below as the user left it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "pages/Page.h"
#include "pages/PageHost.h"
#include "pages/WizardState.h"

namespace brindle::pages {

class Wizard {
 public:
  explicit Wizard(PageHost& host);
  // Closes every page, each stopping and waiting for its work.
  ~Wizard();
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  // Shows the input page, with `file` chosen when given.
  void start(const std::optional<std::filesystem::path>& file = {});

  PageHost& host() { return host_; }
  WizardState& state() { return state_; }
  Page& current() { return *pages_.back(); }
  size_t depth() const { return pages_.size(); }
  Page& page(size_t i) { return *pages_.at(i); }

  // Opens a page on top of the current one.
  template <class P, class... Args>
  P& open(Args&&... args) {
    auto page = std::make_unique<P>(*this, std::forward<Args>(args)...);
    P& shown = *page;
    pages_.push_back(std::move(page));
    host_.currentPageChanged();
    shown.opened();
    return shown;
  }
  // Closes the top page once the handler that asked for it has returned.
  void back();

  // The window's close button: asks "Do you want to Close Application ?";
  // on Yes stops every page's work, waits for it, and returns true.
  bool requestClose();

 private:
  PageHost& host_;
  WizardState state_;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace brindle::pages
