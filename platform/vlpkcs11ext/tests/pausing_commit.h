// Stops a thread of the test right after it commits a change to the bus:
// the change can be read by then, and the caller that made it has done
// nothing after it yet (say, the clean-up a format does once its new token
// stands). So a test can make other things happen in that gap, every time:
// anything but a write of the same process, whose write lock the stopped
// thread holds until its transaction ends.
//
// It watches the SQLite connections that the process (the module included)
// opens while it lives; keep it alive from before C_Initialize. One at a
// time in a process. A stopped thread must be let go before the test waits
// for it.
#pragma once

namespace vlp11test {

class PausingCommit {
public:
    PausingCommit();
    ~PausingCommit();
    PausingCommit(const PausingCommit &) = delete;
    PausingCommit &operator=(const PausingCommit &) = delete;

    // The calling thread's next commit of a change stops it, once done.
    static void stopThisThreadAfterItsNextCommit();
    // Blocks until a thread has stopped after its commit.
    void waitUntilStopped();
    // The stopped thread goes on.
    void letGo();
};

}  // namespace vlp11test
