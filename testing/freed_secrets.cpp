/*
 * While armed, searches blocks on their way back to the heap for the watched byte strings and
 * counts those that hold one. Under AddressSanitizer the sanitizer calls onFree(); under
 * ThreadSanitizer nothing is watched; otherwise the free() defined here runs ahead of glibc's. A
 * FreedSecretWatch only sets the shared list, count and armed flag that these paths read.
 */
#include "testing/freed_secrets.h"

#include <atomic>
#include <cstring>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, size_t),
                                              void (*freeHook)(const volatile void *));
int __sanitizer_get_ownership(const volatile void *block);
size_t __sanitizer_get_allocated_size(const volatile void *block);
}
#define VL_FREED_SECRETS_SANITIZER 1
#elif defined(__SANITIZE_THREAD__)
#define VL_FREED_SECRETS_NONE 1
#endif

namespace {

std::atomic<bool> armed{false};
std::vector<std::string> watched;  // changed only while disarmed
std::atomic<int> found{0};

// Runs inside free(), so it must not allocate or free: a free here would come back in. A block
// holding two secrets counts once, as the search ends at the first hit.
void inspect(const void *block, size_t size)
{
    if (block == nullptr || !armed.load())
        return;
    for (const std::string &secret : watched)
        if (size >= secret.size() && memmem(block, size, secret.data(), secret.size()) != nullptr) {
            found.fetch_add(1);
            return;
        }
}

}  // namespace

#if defined(VL_FREED_SECRETS_SANITIZER)

namespace {

void onFree(const volatile void *block)
{
    const void *p = const_cast<const void *>(block);
    if (p != nullptr && armed.load() && __sanitizer_get_ownership(p))
        inspect(p, __sanitizer_get_allocated_size(p));
}

// The sanitizer takes both hooks or none.
void onMalloc(const volatile void *, size_t) {}

const bool hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

}  // namespace

#elif !defined(VL_FREED_SECRETS_NONE)

extern "C" void __libc_free(void *block);

// Every free of the program passes here first.
extern "C" void free(void *block)
{
    // The usable size can exceed the size asked for, so the slack is searched too.
    if (block != nullptr && armed.load())
        inspect(block, malloc_usable_size(block));
    __libc_free(block);
}

#endif

namespace vltest {

bool freedSecretWatchAvailable()
{
#if defined(VL_FREED_SECRETS_SANITIZER)
    return hooked;
#elif defined(VL_FREED_SECRETS_NONE)
    return false;
#else
    return true;
#endif
}

std::string utf16Bytes(const QString &text)
{
    // The length is passed, so zero bytes stay in: "ab" gives 61 00 62 00 on a little-endian
    // machine.
    return std::string(reinterpret_cast<const char *>(text.utf16()), static_cast<size_t>(text.size()) * 2);
}

FreedSecretWatch::FreedSecretWatch(std::vector<std::string> secrets)
{
    // Disarming comes first, so that freeing the previous list's texts is not counted.
    armed.store(false);
    watched = std::move(secrets);
    found.store(0);
    armed.store(true);
}

FreedSecretWatch::~FreedSecretWatch() { armed.store(false); }

int FreedSecretWatch::freedWithSecret() const { return found.load(); }

}  // namespace vltest
