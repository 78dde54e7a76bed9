// Library start, slots and token information, through the function list.
#include "module_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>

namespace vlp11test {
namespace {

using SlotsTest = ModuleTest;

// Text fields in these structures have a fixed width and no terminating zero, so the length must
// be passed in. The padding is kept, which lets a comparison check it as well.
std::string field(const CK_UTF8CHAR *p, std::size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

TEST_F(SlotsTest, InitialisationRulesAndTheMissingBus) {
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, p11->C_Initialize(nullptr));
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    // The fixture's flag is kept in step with each C_Finalize and C_Initialize, so that it still
    // tells the truth when an assertion leaves the test early.
    initialised = false;
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));

    unsetenv(tokenbus::kBusEnvironmentVariable);
    EXPECT_EQ(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));  // no bus, no module

    // The variable is read when the module starts, so it has to be restored before C_Initialize is
    // called again.
    setenv(tokenbus::kBusEnvironmentVariable, busDir.c_str(), 1);
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    initialised = true;
}

// The names and sizes of what a folder holds; none where there is no folder.
std::optional<std::map<std::string, off_t>> contents(const std::string &dir) {
    // No folder and an empty folder give different results, nullopt and an empty map. A comparison
    // therefore notices when a folder has been made where there was none.
    DIR *folder = opendir(dir.c_str());
    if (!folder) return std::nullopt;
    std::map<std::string, off_t> held;
    while (const dirent *entry = readdir(folder)) {
        struct stat st {};
        // Directories are skipped, which also drops the entries for the folder itself and its
        // parent. A symbolic link is measured as a link and not followed.
        if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            held[entry->d_name] = st.st_size;
    }
    closedir(folder);
    return held;
}

// Only `vltoken create` makes a bus. On a folder that holds none the module
// starts as one without a reader would: no slot, no event, and nothing made
// or written.
TEST_F(SlotsTest, AFolderWithoutABusGivesNoSlotAndIsLeftAsItWas) {
    // The fixture has already started the module on its own bus, and a new folder is taken up only
    // by a new start.
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
    const std::string missing = tmp.file("missing"), empty = tmp.file("empty"), emptyFile = tmp.file("empty-file");
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    ASSERT_EQ(0, mkdir(emptyFile.c_str(), 0700));
    // An empty file under the database's name is the third case: the file exists but holds no bus.
    // Since sizes are compared later, anything written into it would show.
    const int fd = ::open((emptyFile + "/bus.sqlite").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_LE(0, fd);
    ::close(fd);
    for (const std::string &dir : {missing, empty, emptyFile}) {
        SCOPED_TRACE(dir);
        const auto before = contents(dir);
        setenv(tokenbus::kBusEnvironmentVariable, dir.c_str(), 1);
        ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
        // This call waits for an event that never comes and is released by C_Finalize below.
        // Should the thread start only after that, the module is no longer initialised and the
        // answer is the same, so the test does not depend on timing.
        auto waiter = std::async(std::launch::async, [this] {
            CK_SLOT_ID slot = 0;
            return p11->C_WaitForSlotEvent(0, &slot, nullptr);
        });
        // Starts at 1 so that the 0 checked below must have been written by the call.
        CK_ULONG n = 1;
        EXPECT_EQ(CKR_OK, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
        EXPECT_EQ(0u, n);
        CK_SLOT_INFO slotInfo{};
        // On a bus with tokens the numbering starts at 1, so this is the first slot that would
        // exist.
        EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_GetSlotInfo(1, &slotInfo));
        CK_TOKEN_INFO tokenInfo{};
        EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_GetTokenInfo(1, &tokenInfo));
        CK_VL_TOKEN_INFO_EXTENDED extended{};
        extended.ulSizeofThisStructure = sizeof extended;
        EXPECT_EQ(CKR_SLOT_ID_INVALID, ext->C_EX_GetTokenInfoExtended(1, &extended));
        CK_SESSION_HANDLE s = 0;
        EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s));
        CK_SLOT_ID slot = 0;
        EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
        // This must be reached while the waiter is pending. The destructor of a future from
        // std::async waits for its thread, so leaving the loop body before the module is finalised
        // would hang the test. The checks above are therefore expectations, which do not return
        // early.
        EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waiter.get());
        EXPECT_EQ(before, contents(dir));
    }

    setenv(tokenbus::kBusEnvironmentVariable, busDir.c_str(), 1);
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    initialised = true;
}

CK_RV createMutex(CK_VOID_PTR_PTR mutex) {
    *mutex = nullptr;
    return CKR_OK;
}
// Destroying, locking and unlocking share one signature, so a single function fills all three
// places.
CK_RV useMutex(CK_VOID_PTR) { return CKR_OK; }

// What other clients hand C_Initialize: p11-kit its mutex functions without
// CKF_OS_LOCKING_OK, GnuTLS no leave to start threads. Malformed arguments
// are still refused.
// A bus that another account could read or write is refused: the module
// does not start, and says why where a library can.
TEST_F(SlotsTest, ABusOthersCanWriteIntoIsRefused) {
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
    const std::string open = tmp.file("open");
    // Creates a proper bus in the folder, so that the mode set next is the only thing wrong with
    // it.
    tokenbus::Bus::open(open);
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    setenv(tokenbus::kBusEnvironmentVariable, open.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The result is kept and checked only after the captured output has been fetched, so the
    // capture is ended whatever the call returned.
    const CK_RV rv = p11->C_Initialize(nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Should the module start after all, it is stopped here. Otherwise the C_Initialize at the end
    // would fail as already initialised and blur the real failure.
    if (rv == CKR_OK) p11->C_Finalize(nullptr);
    EXPECT_EQ(CKR_GENERAL_ERROR, rv);
    // The message has to name the folder and the reason, because CKR_GENERAL_ERROR alone tells the
    // caller neither.
    EXPECT_NE(std::string::npos,
              said.find("vlpkcs11ext: refusing the token bus " + open + ": others can write into the folder"))
        << said;

    setenv(tokenbus::kBusEnvironmentVariable, busDir.c_str(), 1);
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    initialised = true;
}

TEST_F(SlotsTest, InitialisationArgumentsOfOtherClients) {
    // The token is made while the fixture's module is running and stays on the bus, so each
    // accepted start below must find exactly one slot with a token.
    makeToken("A0");
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
    int reserved = 0;
    // The arguments are the functions to create, destroy, lock and unlock a mutex, then the flags
    // and the reserved pointer. The four functions must be given all together or not at all, and
    // the reserved pointer must be null. CKF_OS_LOCKING_OK does not excuse a partial set, as the
    // row with one function shows.
    struct Case {
        const char *what;
        CK_C_INITIALIZE_ARGS args;
        CK_RV expected;
    } cases[] = {
        {"mutex functions only", {createMutex, useMutex, useMutex, useMutex, 0, nullptr}, CKR_OK},
        {"mutex functions and OS locking", {createMutex, useMutex, useMutex, useMutex, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
        {"no threads of the library's own",
         {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK | CKF_LIBRARY_CANT_CREATE_OS_THREADS, nullptr},
         CKR_OK},
        {"some of the four functions", {createMutex, nullptr, useMutex, useMutex, 0, nullptr}, CKR_ARGUMENTS_BAD},
        {"one function", {nullptr, nullptr, nullptr, useMutex, CKF_OS_LOCKING_OK, nullptr}, CKR_ARGUMENTS_BAD},
        {"reserved set", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, &reserved}, CKR_ARGUMENTS_BAD},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.expected, p11->C_Initialize(&c.args));
        if (c.expected != CKR_OK) {
            // A refused start must leave nothing behind: the module still counts as not
            // initialised, and the next case can start it afresh.
            EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
            continue;
        }
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &n));
        EXPECT_EQ(1u, n);
        CK_SLOT_ID slot = 0;
        // A token that was there at the start is not reported as an event. Only later changes are.
        EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
        EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    }
}

TEST_F(SlotsTest, SlotListHonoursPresenceAndBufferRules) {
    // Slots are numbered from 1 in the order the tokens are made. The unplugged one in the middle
    // keeps slot 2, so the list of present tokens is 1 and 3, with a gap.
    makeToken("A1");
    tokenbus::TokenSpec away;
    away.plugged = false;
    makeToken("A2", away);
    makeToken("A3");

    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
    EXPECT_EQ(3u, n);

    CK_SLOT_ID slots[3] = {};
    // On input the count is the room in the array. One is too few for two slots, so the call fails
    // but writes the 2 it needs, and the next call passes that same value back as its room.
    n = 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11->C_GetSlotList(CK_TRUE, slots, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, slots, &n));
    EXPECT_EQ(1u, slots[0]);
    EXPECT_EQ(3u, slots[1]);

    // A slot without its token still answers for itself. Only questions about the token fail, and
    // with another code than for a slot that does not exist.
    CK_SLOT_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetSlotInfo(2, &info));
    EXPECT_EQ(0u, info.flags & CKF_TOKEN_PRESENT);
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_GetSlotInfo(9, &info));
    CK_TOKEN_INFO token{};
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, p11->C_GetTokenInfo(2, &token));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_GetTokenInfo(9, &token));
}

TEST_F(SlotsTest, TokenInfoCarriesLabelSerialAndPinState) {
    tokenbus::TokenSpec spec;
    spec.label = "RuvevInit";
    auto t = makeToken("abcdef", spec);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    // The label field is 32 bytes wide: 9 letters and 23 blanks.
    EXPECT_EQ(std::string("RuvevInit") + std::string(23, ' '), field(info.label, sizeof info.label));
    // The serial given as abcdef comes out in upper case, filled with zeros on the left to 8
    // digits and then with blanks to the field's 16 bytes.
    EXPECT_EQ("00ABCDEF        ", field(info.serialNumber, sizeof info.serialNumber));
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_COUNT_LOW);

    auto s = open(t.slot);
    // The counter starts at 3. The first wrong PIN leaves 2 and raises the low-count flag, and the
    // second leaves 1 and raises the final-try flag. No right PIN may come in between, as it would
    // refill the counter.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, "00000000"));
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    EXPECT_TRUE(info.flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, "00000000"));
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    EXPECT_TRUE(info.flags & CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(1u, info.ulSessionCount);
    EXPECT_EQ(1u, info.ulRwSessionCount);
}

// Sessions that a restart or format by another process ended are not
// counted, though no call of this process has run into them yet.
TEST_F(SlotsTest, TheSessionCountLeavesOutSessionsAnotherProcessEnded) {
    const auto t = makeToken("C1");
    // One read-write and one read-only session, so that the two counts differ and cannot be
    // mistaken for each other.
    open(t.slot);
    open(t.slot, false);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    EXPECT_EQ(2u, info.ulSessionCount);
    EXPECT_EQ(1u, info.ulRwSessionCount);

    bus->restartToken(t.serial, 0);  // through a connection of the test's own, as another process would
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    EXPECT_EQ(0u, info.ulSessionCount);
    EXPECT_EQ(0u, info.ulRwSessionCount);

    // Only the new session is counted. The ended ones do not come back into the count when the
    // token is used again.
    open(t.slot, false);
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    EXPECT_EQ(1u, info.ulSessionCount);
    EXPECT_EQ(0u, info.ulRwSessionCount);
}

TEST_F(SlotsTest, FunctionsWeDoNotOfferSaySo) {
    auto t = makeToken("B1");
    auto s = open(t.slot);
    // The mechanism is one the module lists below, so the refusal of C_EncryptInit is about the
    // function and not about the mechanism.
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11->C_EncryptInit(s, &m, 1));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11->C_InitToken(t.slot, nullptr, 0, nullptr));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11->C_CopyObject(s, 1, nullptr, 0, nullptr));
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, p11->C_GetFunctionStatus(s));

    CK_ULONG n = 0;
    // The first call, without a buffer, only asks for the number of mechanisms, and the second
    // fills a vector of that size.
    ASSERT_EQ(CKR_OK, p11->C_GetMechanismList(t.slot, nullptr, &n));
    std::vector<CK_MECHANISM_TYPE> mechs(n);
    ASSERT_EQ(CKR_OK, p11->C_GetMechanismList(t.slot, mechs.data(), &n));
    // The list is searched for the mechanisms named here and may hold others in any order, so
    // adding one does not break the test.
    for (CK_MECHANISM_TYPE want : {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3410_512, CKM_GOSTR3410_DERIVE,
                                   CKM_GOSTR3410_12_DERIVE, CKM_GOSTR3411_12_256})
        EXPECT_NE(mechs.end(), std::find(mechs.begin(), mechs.end(), want)) << std::hex << want;
}

}  // namespace
}  // namespace vlp11test
