/*
 * Turns a read of the PIN into a page fault that the test controls. The constructor copies the PIN
 * to its own page, installs a SIGSEGV handler and then bars all access. The first read lands in
 * the handler, which reports through one pipe, waits on the other, and opens the page.
 * waitUntilRead and letGo are the test's ends of those pipes, and gPage is the state that both
 * sides share.
 */
#include "pausing_pin.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace vlp11test {

namespace {

// What the fault handler needs, set before the page can fault.
struct Page {
    char *start = nullptr;
    std::size_t size = 0;
    int stopped[2] = {-1, -1};  // the reader tells it has stopped
    int go[2] = {-1, -1};       // the test lets it go on
    struct sigaction previous {};
} gPage;

void readBlocking(int fd) {
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Handler and test signal each other with plain read and write because these may be called inside
// a signal handler, where locks and condition variables may not.
void writeByte(int fd) {
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void onFault(int, siginfo_t *info, void *) {
    const int savedErrno = errno;
    const char *at = static_cast<const char *>(info->si_addr);
    if (at < gPage.start || at >= gPage.start + gPage.size) {
        // Not ours: the instruction faults again and goes where it would have gone.
        sigaction(SIGSEGV, &gPage.previous, nullptr);
    } else {
        writeByte(gPage.stopped[1]);
        readBlocking(gPage.go[0]);
        // Returning from the handler runs the faulting read again, so the page must be readable by
        // then or it would fault once more.
        mprotect(gPage.start, gPage.size, PROT_READ);
    }
    errno = savedErrno;
}

}  // namespace

PausingPin::PausingPin(const std::string &pin) : size_(static_cast<CK_ULONG>(pin.size())) {
    if (gPage.start) throw std::logic_error("one pausing PIN at a time");
    gPage.size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (pin.size() > gPage.size || pipe(gPage.stopped) != 0 || pipe(gPage.go) != 0)
        throw std::runtime_error("cannot make a pausing PIN");
    void *page = mmap(nullptr, gPage.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("cannot map a pausing PIN");
    gPage.start = static_cast<char *>(page);
    std::memcpy(gPage.start, pin.data(), pin.size());
    struct sigaction handler {};
    handler.sa_sigaction = onFault;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGSEGV, &handler, &gPage.previous);
    // Comes last: the PIN must be copied and the handler in place before any access can fault.
    mprotect(gPage.start, gPage.size, PROT_NONE);
}

PausingPin::~PausingPin() {
    if (stopped_ && !letGo_) letGo();
    sigaction(SIGSEGV, &gPage.previous, nullptr);
    munmap(gPage.start, gPage.size);
    for (int fd : {gPage.stopped[0], gPage.stopped[1], gPage.go[0], gPage.go[1]}) close(fd);
    // Clears start, which lets the next PausingPin be made.
    gPage = Page{};
}

CK_UTF8CHAR_PTR PausingPin::data() const { return reinterpret_cast<CK_UTF8CHAR_PTR>(gPage.start); }

void PausingPin::waitUntilRead() {
    readBlocking(gPage.stopped[0]);
    stopped_ = true;
}

void PausingPin::letGo() {
    writeByte(gPage.go[1]);
    letGo_ = true;
}

}  // namespace vlp11test
