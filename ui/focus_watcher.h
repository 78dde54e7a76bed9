#pragma once
// Reports focus changes of its parent: focusChanged(true) when it gains the
// focus, false when it loses it. Without a parent it watches nothing.
#include <QObject>

class FocusWatcher : public QObject {
    Q_OBJECT
public:
    explicit FocusWatcher(QObject *parent = nullptr);

signals:
    void focusChanged(bool in);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
