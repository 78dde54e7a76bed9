// A new bus below a sticky folder (as /tmp) while another account ("nobody")
// makes a folder there at the very moment the bus's folder is made: this
// program takes over mkdir and mkdirat, and before the real call lets the
// other account make the folder the case names. The bus, with its PIN
// hashes, must never end up inside a folder of that account.
#include "platform/tokenbus/token_bus.h"
#include "testing/other_user.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The folder the other account makes at the next mkdir or mkdirat, if any.
std::string plantAtNextMkdir;

void letTheOtherAccountMakeItsFolder() noexcept {
    const std::string folder = std::exchange(plantAtNextMkdir, std::string());
    if (folder.empty()) return;
    try {
        // It may fail, where the other account cannot write: that is the point.
        vltest::runProcess(vltest::asOtherUser({"mkdir", "-m", "777", folder}));
    } catch (...) {
    }
}

}  // namespace

extern "C" int mkdir(const char *path, mode_t mode) noexcept {
    letTheOtherAccountMakeItsFolder();
    static const auto real = reinterpret_cast<int (*)(const char *, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
    return real(path, mode);
}

extern "C" int mkdirat(int folder, const char *path, mode_t mode) noexcept {
    letTheOtherAccountMakeItsFolder();
    static const auto real = reinterpret_cast<int (*)(int, const char *, mode_t)>(::dlsym(RTLD_NEXT, "mkdirat"));
    return real(folder, path, mode);
}

namespace {

using tokenbus::Bus;

void makeFolder(const std::string &path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Each bus.sqlite below `shared`, and whether every folder from there down
// to it is the user's.
std::vector<std::pair<std::string, bool>> busesBelow(const std::string &shared) {
    std::vector<std::pair<std::string, bool>> buses;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(shared)) {
        if (entry.path().filename() != "bus.sqlite") continue;
        bool ours = true;
        for (auto folder = entry.path().parent_path(); folder != shared; folder = folder.parent_path()) {
            struct stat st {};
            ours = ours && ::lstat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid();
        }
        buses.emplace_back(entry.path(), ours);
    }
    return buses;
}

TEST(BusFolder, AFolderAnotherAccountMakesAtTheMkdirNeverHoldsTheBus) {
    if (!vltest::canActAsOtherUser()) GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    struct Case {
        const char *name;
        const char *bus;      // below the sticky folder
        const char *planted;  // what the other account makes at the mkdir, below the sticky folder
        const char *ours;     // a folder of the user's there before, or ""
        bool opens;
    };
    const Case cases[] = {
        {"the folder above the bus", "/x/bus", "/x", "", false},
        {"the bus folder itself, directly in the sticky folder", "/bus", "/bus", "", false},
        // There it cannot: the bus is made in the user's folder.
        {"the bus folder, in a folder of the user's", "/x/bus", "/x/bus", "/x", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);  // the other account reaches "shared", as it does /tmp
        const std::string shared = tmp.file("shared");
        makeFolder(shared, 01777);
        if (*c.ours) makeFolder(shared + c.ours, 0700);

        plantAtNextMkdir = shared + c.planted;
        try {
            Bus::open(shared + c.bus);
            EXPECT_TRUE(c.opens) << "opened";
        } catch (const tokenbus::BusError &e) {
            EXPECT_FALSE(c.opens) << e.what();
        }
        plantAtNextMkdir.clear();

        const auto buses = busesBelow(shared);
        for (const auto &[bus, ours] : buses) {
            EXPECT_TRUE(ours) << bus << " is inside another account's folder";
        }
        if (c.opens) {
            EXPECT_EQ(buses, (decltype(buses){{shared + c.bus + "/bus.sqlite", true}}));
        } else {
            EXPECT_TRUE(buses.empty());
        }
    }
}

}  // namespace
