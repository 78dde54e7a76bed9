#pragma once
// An X server of the test's own for the program's window (Xvfb, screen
// 1280x1024x24, no TCP). Xvfb picks a free display itself, so tests that
// run at once never meet, and says which once it listens: no signal to
// catch, as xvfb-run's, which a loaded machine can deliver before the
// shell waits for it. It never resets: a server resets whenever its last
// client leaves, dropping every connection still being set up, such as a
// slow program's beside a short-lived xwininfo. Stopped when the object
// goes.
#include <QProcess>

#include <string>

namespace vlprogramtest {

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":<number>", for DISPLAY; empty when the server did not start.
    const std::string &display() const { return display_; }
    bool running() const { return server_.state() == QProcess::Running && !display_.empty(); }

private:
    QProcess server_;
    std::string display_;
};

}  // namespace vlprogramtest
