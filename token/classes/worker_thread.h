#pragma once
// A short-lived thread that runs one function: the token monitor handles
// the events of one slot on one of these.
#include <QThread>

#include <functional>

class WorkerThread : public QThread {
    Q_OBJECT
public:
    explicit WorkerThread(std::function<void()> work, QObject *parent = nullptr);

protected:
    void run() override;

private:
    std::function<void()> work_;
};
