#pragma once
// A line edit that puts its cursor at the start whenever it gains the focus.
// A field with an input mask would otherwise leave the cursor where the
// click or its own focus handling put it.
#include <QLineEdit>

class LineEditReturnOnFocus : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEditReturnOnFocus(QWidget *parent = nullptr);

    Q_INVOKABLE void resetCursor(QWidget *edit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
