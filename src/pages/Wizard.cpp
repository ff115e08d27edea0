#include "pages/Wizard.h"

#include "pages/InputPage.h"
#include "pages/PageTexts.h"

namespace brindle::pages {

Wizard::Wizard(PageHost& host) : host_(host) {}

Wizard::~Wizard() {
  // Top down, so no page outlives the pages it was opened from.
  while (!pages_.empty()) pages_.pop_back();
}

void Wizard::start(const std::optional<std::filesystem::path>& file) {
  InputPage& input = open<InputPage>();
  if (file) input.useFile(*file);
}

void Wizard::back() {
  if (pages_.size() < 2) return;
  // The handler that asked runs on the page being closed: close it after.
  Page* closing = pages_.back().get();
  host_.post([this, closing] {
    if (pages_.size() < 2 || pages_.back().get() != closing) return;
    pages_.pop_back();
    host_.currentPageChanged();
    current().changed();
  });
}

bool Wizard::requestClose() {
  if (!host_.askYesNo(texts::kCloseQuestion)) return false;
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) (*it)->stopWork();
  return true;
}

}  // namespace brindle::pages
