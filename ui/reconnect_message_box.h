#pragma once
// The prompt of a manual reconnection: unplug every token, then plug them
// back one by one. It shows how many user tokens are connected and follows
// that count while it is open (update()); the count is information only.
#include <QMessageBox>

#include <functional>

class ReconnectMessageBox : public QMessageBox {
    Q_OBJECT
public:
    // connectedTokenCount: the number of connected user tokens, asked again
    // at every update().
    explicit ReconnectMessageBox(std::function<int()> connectedTokenCount, QWidget *parent = nullptr);

public slots:
    // Rebuilds the text with the current count (hides QWidget::update,
    // which repaints; setting the text repaints anyway).
    void update();

private:
    std::function<int()> connectedTokenCount_;
};
