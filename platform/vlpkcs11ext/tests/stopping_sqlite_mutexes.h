// SQLite's mutexes, replaced by ones that can stop a thread of the test's
// choosing just after it has taken one, inside SQLite, until the test lets it
// go: so a test can fork, or call, while another thread holds a lock of
// SQLite's (a process-wide one, or one of a shared database file).
//
// Installed once, before anything in the process has used SQLite. One stop
// at a time in a process.
#pragma once

namespace vlp11test {

// False when SQLite refused (it had started already).
bool useStoppingSqliteMutexes();

class SqliteMutexStop {
public:
    // The next thread other than this one to take a mutex of SQLite's stops there.
    SqliteMutexStop();
    ~SqliteMutexStop();  // lets a stopped thread go
    SqliteMutexStop(const SqliteMutexStop &) = delete;
    SqliteMutexStop &operator=(const SqliteMutexStop &) = delete;

    // Blocks until a thread has stopped, holding the mutex it took.
    void waitUntilStopped();
    // The stopped thread goes on.
    void letGo();

private:
    bool stopped_ = false, letGo_ = false;
};

}  // namespace vlp11test
