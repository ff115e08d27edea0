// Stands in for the browse page and the raw recovery page until they are
// built: names the volume and the mode the user chose.
#pragma once

#include <string>

#include "pages/Page.h"

namespace brindle::pages {

class PlaceholderPage final : public Page {
 public:
  PlaceholderPage(Wizard& wizard, PageId standsFor);
  std::string title() const override;
  void next() override {}

  std::string text;
};

// "Standard", "Advanced", "Deep".
const char* modeName(ParseMode mode);

}  // namespace brindle::pages
