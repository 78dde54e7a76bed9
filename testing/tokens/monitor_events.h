#pragma once
// Records what a token monitor emits, from whichever thread emits it, as
// texts in the order emitted:
//   "adminTokenConnected(true, 0011259375)", "adminTokenConnected(false, )",
//   "tokenConnected(0011259375)", "tokenCountChanged()", "error(<text>)",
//   "criticalError(<text>)".
// Connected directly (the recorder is thread-safe), so no event loop is needed.
#include "token/classes/token_monitor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vltokentest {

class MonitorEvents {
public:
    explicit MonitorEvents(TokenMonitor &monitor);
    ~MonitorEvents();
    MonitorEvents(const MonitorEvents &) = delete;
    MonitorEvents &operator=(const MonitorEvents &) = delete;

    std::vector<std::string> events() const;
    // How many recorded events equal the text.
    size_t count(const std::string &event) const;
    // Waits until the text has been recorded `times` times in all.
    bool waitFor(const std::string &event, size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    void clear();

private:
    struct Record;
    std::shared_ptr<Record> record_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace vltokentest
