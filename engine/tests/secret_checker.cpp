/*
 * Puts a header in front of each heap block OpenSSL gets, links the live blocks into a ring, and
 * searches a block's bytes for the watched secrets just before it is freed. A SecretWatch fills
 * `secrets`, resets the results and arms that search; nothingLeaked reports what was collected
 * since. liveBlocksHolding walks the ring instead and needs no watch. The ring is guarded by
 * liveMutex. The hooks have to be in place for OpenSSL's first allocation, because a free steps
 * back from the pointer to a header that must be there.
 */
#include "engine/tests/secret_checker.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/crypto.h>

namespace vlengtest {

namespace {

using vltest::Bytes;

// The alignment makes the size a multiple of 16 (48 bytes with 8-byte pointers), so the caller's
// memory right after the header stays 16-byte aligned.
struct alignas(16) BlockHeader {
    std::size_t size;
    const char *file;  // where the block was allocated
    int line;
    BlockHeader *previous;  // the live blocks, a ring through `live`
    BlockHeader *next;
};

std::mutex liveMutex;
// A sentinel that points to itself when the ring is empty, so link and unlink need no null checks.
BlockHeader live{0, nullptr, 0, &live, &live};

void link(BlockHeader *h) {
    std::lock_guard<std::mutex> lock(liveMutex);
    h->previous = &live;
    h->next = live.next;
    live.next->previous = h;
    live.next = h;
}

void unlink(BlockHeader *h) {
    std::lock_guard<std::mutex> lock(liveMutex);
    h->previous->next = h->next;
    h->next->previous = h->previous;
}

std::atomic<bool> armed{false};
std::vector<Bytes> secrets;  // set while disarmed
std::atomic<int> leaks{0};
std::string leakPlaces;  // where the first leaking blocks were allocated

bool holdsSecret(const unsigned char *block, std::size_t size) {
    for (const Bytes &s : secrets)
        if (size >= s.size() && memmem(block, size, s.data(), s.size()) != nullptr) return true;
    return false;
}

void *checkedMalloc(std::size_t size, const char *file, int line) {
    // A request for zero bytes still gets one, but the header records size 0, so searches never
    // read it.
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + (size ? size : 1)));
    if (h == nullptr) return nullptr;
    *h = BlockHeader{size, file, line, nullptr, nullptr};
    link(h);
    return h + 1;
}

void checkedFree(void *p, const char *, int) {
    if (p == nullptr) return;
    BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
    // Each leaking block is counted, but fetch_add returns the old count, so just the first five
    // add their place.
    if (armed.load() && holdsSecret(static_cast<unsigned char *>(p), h->size) && leaks.fetch_add(1) < 5)
        leakPlaces += std::string(" ") + (h->file ? h->file : "?") + ":" + std::to_string(h->line) + " (" +
                      std::to_string(h->size) + " bytes)";
    unlink(h);
    std::free(h);
}

// A moved block leaves its old bytes behind, as a free does.
void *checkedRealloc(void *p, std::size_t size, const char *file, int line) {
    if (p == nullptr) return checkedMalloc(size, file, line);
    if (size == 0) {
        checkedFree(p, file, line);
        return nullptr;
    }
    void *moved = checkedMalloc(size, file, line);
    // As with realloc, the old block stays valid and linked when no new one can be had.
    if (moved == nullptr) return nullptr;
    const BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
    std::memcpy(moved, p, h->size < size ? h->size : size);
    checkedFree(p, file, line);
    return moved;
}

}  // namespace

bool installSecretChecker() { return CRYPTO_set_mem_functions(checkedMalloc, checkedRealloc, checkedFree) == 1; }

SecretWatch::SecretWatch(std::vector<Bytes> watched) {
    secrets = std::move(watched);
    leaks.store(0);
    leakPlaces.clear();
    armed.store(true);
}

SecretWatch::~SecretWatch() { armed.store(false); }

int liveBlocksHolding(const Bytes &secret) {
    std::lock_guard<std::mutex> lock(liveMutex);
    int holding = 0;
    for (const BlockHeader *h = live.next; h != &live; h = h->next)
        if (h->size >= secret.size() && memmem(h + 1, h->size, secret.data(), secret.size()) != nullptr) ++holding;
    return holding;
}

::testing::AssertionResult nothingLeaked() {
    if (leaks.load() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << leaks.load() << " freed block(s) held the secret, allocated at" << leakPlaces;
}

}  // namespace vlengtest
