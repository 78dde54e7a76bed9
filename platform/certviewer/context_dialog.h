#pragma once
// The dialog that shows a certificate's or CRL's text: read-only, fixed-pitch,
// with an OK button.
#include <QDialog>

namespace certui {

class ContextDialog : public QDialog {
    Q_OBJECT
public:
    ContextDialog(const QString &title, const QString &text, QWidget *parent = nullptr);
};

}  // namespace certui
