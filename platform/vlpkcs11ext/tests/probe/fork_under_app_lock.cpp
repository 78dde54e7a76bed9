// An application that keeps its PKCS#11 calls under a lock of its own and
// takes that lock in a fork preparation, as POSIX advises, registered
// before or after it loads the module (with dlopen, as applications load
// modules). A worker thread calls the module under the lock while the main
// thread forks; each child starts a module of its own. The bus comes from
// VLTOKEN_BUS.
//
// Usage: vlpkcs11ext_fork_under_app_lock MODULE before|after FORKS
// Exits 0 when every fork returned and every child's module started; a
// fork, a child or the program's start or end that hangs is ended by an
// alarm after a minute.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr unsigned kAlarmSeconds = 60;

std::mutex gCalls;  // the application's lock around its calls

bool registerForkHandlers() {
    return pthread_atfork([] { gCalls.lock(); }, [] { gCalls.unlock(); }, [] { gCalls.unlock(); }) == 0;
}

CK_FUNCTION_LIST_PTR loadModule(const char *path) {
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    return getList && getList(&p11) == CKR_OK ? p11 : nullptr;
}

// Built with a sanitizer, the child's module starts no thread: ThreadSanitizer
// cannot follow a thread started in the child of a process with threads, and
// AddressSanitizer's allocator, unlike glibc's, is not made ready for a fork:
// a thread started in the child may find it locked for ever by one of the
// parent's busy threads.
CK_C_INITIALIZE_ARGS childsInitArgs() {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    args.flags |= CKF_LIBRARY_CANT_CREATE_OS_THREADS;
#endif
    return args;
}

bool childStartsItsModule(CK_FUNCTION_LIST_PTR p11) {
    CK_C_INITIALIZE_ARGS args = childsInitArgs();
    return p11->C_Initialize(&args) == CKR_OK && p11->C_Finalize(nullptr) == CKR_OK;
}

}  // namespace

int main(int argc, char **argv) {
    const bool before = argc == 4 && std::strcmp(argv[2], "before") == 0;
    const bool after = argc == 4 && std::strcmp(argv[2], "after") == 0;
    const int forks = argc == 4 ? std::atoi(argv[3]) : 0;
    if ((!before && !after) || forks <= 0) {
        std::fprintf(stderr, "usage: vlpkcs11ext_fork_under_app_lock MODULE before|after FORKS\n");
        return 2;
    }
    alarm(kAlarmSeconds);
    if (before && !registerForkHandlers()) return 1;
    CK_FUNCTION_LIST_PTR p11 = loadModule(argv[1]);
    if (!p11) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    if (after && !registerForkHandlers()) return 1;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (p11->C_Initialize(&args) != CKR_OK) {
        std::fprintf(stderr, "the token module did not start\n");
        return 1;
    }

    std::atomic<bool> done{false};
    std::atomic<int> failedCalls{0};
    std::thread worker([&] {
        while (!done) {
            std::lock_guard<std::mutex> lock(gCalls);
            CK_ULONG n = 0;
            if (p11->C_GetSlotList(CK_FALSE, nullptr, &n) != CKR_OK) ++failedCalls;
        }
    });
    int failedChildren = 0;
    for (int i = 0; i < forks; ++i) {
        alarm(kAlarmSeconds);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(kAlarmSeconds);
            _exit(childStartsItsModule(p11) ? 0 : 1);
        }
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedChildren;
    }
    alarm(kAlarmSeconds);
    done = true;
    worker.join();
    p11->C_Finalize(nullptr);
    if (failedChildren || failedCalls) {
        std::fprintf(stderr, "%d of %d children failed, %d calls failed\n", failedChildren, forks, failedCalls.load());
        return 1;
    }
    return 0;
}
