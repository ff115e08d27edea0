/*
 * Builds icons: a theme icon that falls back to a bundled SVG by name, and the application icon
 * from its SVG plus a 128-pixel PNG.
 */
#include "ui/Icons.h"

namespace brindle::ui {

QIcon themedIcon(const char* themeName, const char* fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName),
                          QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(fallback) + ".svg"));
}

QIcon applicationIcon() {
  QIcon icon(QStringLiteral(":/icons/brindle.svg"));
  icon.addFile(QStringLiteral(":/icons/brindle-128.png"), QSize(128, 128));
  return icon;
}

}  // namespace brindle::ui
