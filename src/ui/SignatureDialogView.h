// The window of the signature dialog: its eleven fields with their help
// texts as tooltips and "?" buttons, the settings file with "...", Save
// (which appends one record and leaves the dialog open) and Close.
#pragma once

#include <QDialog>

#include "pages/SignatureDialog.h"

namespace brindle::ui {

class SignatureDialogView final : public QDialog {
 public:
  SignatureDialogView(pages::SignatureDialog& dialog, QWidget* parent);
};

}  // namespace brindle::ui
