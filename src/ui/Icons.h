// Icons from the desktop theme, with the ones bundled in the program where
// the theme has none.
#pragma once

#include <QIcon>

namespace brindle::ui {

// `themeName` from the freedesktop icon naming ("document-open"), else the
// bundled ":/icons/<fallback>.svg".
QIcon themedIcon(const char* themeName, const char* fallback);
QIcon applicationIcon();

}  // namespace brindle::ui
