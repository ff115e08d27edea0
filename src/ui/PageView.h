// The window of one wizard page: it binds widgets to the page model's fields
// and operations and does nothing else. refresh() shows the model's fields;
// the widgets' signals call the model's operations.
#pragma once

#include <QBoxLayout>
#include <QLineEdit>
#include <functional>
#include <QWidget>
#include <memory>
#include <string>

#include "pages/Page.h"

namespace brindle::ui {

class PageView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void refresh() = 0;
};

// The view of a page model, by its kind.
std::unique_ptr<PageView> makePageView(pages::Page& page);

// Helpers the views share.
QString qs(const std::string& text);
// Sets a field's text only when it differs, so typing keeps its cursor.
void showText(QLineEdit* field, const std::string& text);
// A field that takes digits only.
QLineEdit* digitField(QWidget* parent, const char* objectName);
// The row of a page that saves: "Output folder:", the folder's field (what
// is typed goes to `folderText`), its "..." picker and Save. Returns the field.
QLineEdit* addSaveRow(QWidget* parent, QBoxLayout* layout, std::string& folderText,
                      const std::function<void()>& choose, const std::function<void()>& save);

}  // namespace brindle::ui
