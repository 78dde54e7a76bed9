/*
 * Exercises the token bus through its public calls and, where those can't show enough, through the
 * file system and plain SQL. Tests on the BusTest fixture get a fresh temporary folder with one
 * open Bus, and a second Bus on the same folder plays another process. The folder tests start
 * without a bus: tables of cases plant folders, links and files with chosen modes and owners, then
 * open the bus and compare the outcome, the wording of a refusal and what is left on disk. Cases
 * about a second account run only where the test can act as one.
 */
#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/bus_watcher.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <thread>
#include <utility>

using namespace tokenbus;

namespace {

// Members are built in the order written and destroyed in reverse: the folder has to be there
// before Bus::open and has to outlive the open bus.
class BusTest : public ::testing::Test {
protected:
    vltest::TempDir tmp;
    std::string dir = tmp.file("bus");
    std::unique_ptr<Bus> bus = Bus::open(dir);

    // Creates a token whose stored restart delay is 200 ms, long enough for a check made right
    // after a restart to find it still away. Returns the state as createToken read it back.
    TokenState make(const std::string &serial, bool plugged = true) {
        TokenSpec spec;
        spec.serial = serial;
        spec.plugged = plugged;
        spec.restartDelayMs = 200;
        return bus->createToken(spec);
    }
};

TEST_F(BusTest, FolderAndDatabaseArePrivate) {
    // Only the nine permission bits are compared, since st_mode also carries the file type.
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((dir + "/bus.sqlite").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// The chmod is needed because mkdir applies the umask to its mode: with umask 022, asking for 0777
// would give 0755. A failed ASSERT leaves only this helper, and the calling test goes on.
void plantFolder(const std::string &path, mode_t mode) {
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

// O_EXCL makes the call fail if the file is there already, so a case can't pass on a leftover. As
// with plantFolder, the mode is set afterwards to get past the umask.
void plantFile(const std::string &path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::fchmod(fd, mode));
    ::close(fd);
}

// lchown changes a link itself, not what it points to. Changing the owner needs root, so the cases
// that call this are marked otherUser and skipped elsewhere.
void giveToOtherUser(const std::string &path) {
    ASSERT_EQ(0, ::lchown(path.c_str(), vltest::otherUserId(), vltest::otherGroupId()));
}

// A bus holds the tokens' PIN hashes: a folder or a file of it that another
// account could read or write is refused, saying why, and left as it was.
TEST(BusFolder, AFolderOrFileOthersCouldReachIsRefusedAndLeftAlone) {
    // One layout on disk and the refusal expected for it. The text in `why` need only occur
    // somewhere in the message.
    struct Case {
        const char *name;
        std::function<void(const std::string &dir)> plant;  // `dir` does not exist yet; its parent is ours alone
        const char *why;                                      // empty: the bus opens
        bool otherUser = false;                               // the case needs another account
        const char *named = "";                               // appended to the folder's name when opening
    };
    // The folder is private and ours, so the mode of the one planted file is the only thing left
    // to object to.
    auto folderWithFile = [](const char *file, mode_t mode) {
        return [file, mode](const std::string &dir) {
            plantFolder(dir, 0700);
            plantFile(dir + "/" + file, mode);
        };
    };
    // Mode 0600 rules out a refusal over permissions: only the owner of the file is wrong.
    auto folderWithFileOfAnother = [](const char *file) {
        return [file](const std::string &dir) {
            plantFolder(dir, 0700);
            plantFile(dir + "/" + file, 0600);
            giveToOtherUser(dir + "/" + file);
        };
    };
    // The folder behind the link would be accepted under its own name, so a refusal can come only
    // from the link.
    auto linkToPrivateFolder = [](const std::string &dir) {
        plantFolder(dir + "-real", 0700);
        ASSERT_EQ(0, ::symlink((dir + "-real").c_str(), dir.c_str()));
    };
    const Case cases[] = {
        {"another account's folder open to all, its database too",
         [](const std::string &dir) {
             // Owner and mode are both wrong here. The expected text shows that the owner is what
             // gets reported.
             plantFolder(dir, 0777);
             plantFile(dir + "/bus.sqlite", 0666);
             giveToOtherUser(dir + "/bus.sqlite");
             giveToOtherUser(dir);
         },
         "the folder belongs to another account", true},
        {"another account's private folder",
         [](const std::string &dir) {
             plantFolder(dir, 0700);
             giveToOtherUser(dir);
         },
         "the folder belongs to another account", true},
        {"our folder, open to all", [](const std::string &dir) { plantFolder(dir, 0777); },
         "others can write into the folder (mode 0777)"},
        {"our folder, writable by the group", [](const std::string &dir) { plantFolder(dir, 0770); },
         "others can write into the folder (mode 0770)"},
        {"our folder, listed by all", [](const std::string &dir) { plantFolder(dir, 0755); }, ""},
        {"a link to a private folder", linkToPrivateFolder, "it is a symbolic link"},
        {"a link, named with a slash after it", linkToPrivateFolder, "it is a symbolic link", false, "/"},
        {"a file", [](const std::string &dir) { plantFile(dir, 0600); }, "not a folder"},
        {"a database others can read", folderWithFile("bus.sqlite", 0644), "bus.sqlite is open to others (mode 0644)"},
        {"a database the group can read", folderWithFile("bus.sqlite", 0640), "bus.sqlite is open to others (mode 0640)"},
        {"another account's database", folderWithFileOfAnother("bus.sqlite"), "bus.sqlite belongs to another account",
         true},
        {"a database that is a link",
         [](const std::string &dir) {
             plantFolder(dir, 0700);
             // The target is private and ours too, so the link is the only thing wrong with
             // bus.sqlite.
             plantFile(dir + "-elsewhere", 0600);
             ASSERT_EQ(0, ::symlink((dir + "-elsewhere").c_str(), (dir + "/bus.sqlite").c_str()));
         },
         "bus.sqlite is a symbolic link"},
        {"a write-ahead log others can read", folderWithFile("bus.sqlite-wal", 0644),
         "bus.sqlite-wal is open to others"},
        {"another account's write-ahead log", folderWithFileOfAnother("bus.sqlite-wal"),
         "bus.sqlite-wal belongs to another account", true},
        {"shared memory open to all", folderWithFile("bus.sqlite-shm", 0666), "bus.sqlite-shm is open to others"},
        {"a rollback journal others can read", folderWithFile("bus.sqlite-journal", 0604),
         "bus.sqlite-journal is open to others"},
        {"a change signal others can write", folderWithFile("bus.sqlite-changed", 0602),
         "bus.sqlite-changed is open to others"},
    };
    int skipped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherUser && !vltest::canActAsOtherUser()) {  // chown needs root
            ++skipped;
            continue;
        }
        // A folder per case, so nothing planted for one case can sway the next.
        vltest::TempDir tmp;
        const std::string dir = tmp.file("bus");
        c.plant(dir);
        // lstat, not stat: for the link cases the link itself has to stay as it was, not just its
        // target.
        struct stat before {};
        ASSERT_EQ(0, ::lstat(dir.c_str(), &before));
        if (!*c.why) {
            TokenSpec spec;
            spec.serial = "1";
            // Creating a token shows the bus is usable, where opening alone would show only that
            // nothing objected.
            EXPECT_NO_THROW(Bus::open(dir + c.named)->createToken(spec));
            continue;
        }
        try {
            Bus::open(dir + c.named);
            ADD_FAILURE() << "opened";
        } catch (const BusError &e) {
            // The message carries the folder's name without a slash at its end, even for the case
            // that opens "bus/": openIn drops it before the checks. With the slash left on, the
            // system would follow the link and the check would see a folder.
            EXPECT_NE(std::string::npos, std::string(e.what()).find("refusing the token bus " + dir + ": ")) << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.why)) << e.what();
        }
        struct stat after {};
        ASSERT_EQ(0, ::lstat(dir.c_str(), &after));
        // st_mode holds the type as well as the permissions, so a folder swapped for something
        // else or quietly tightened to 0700 would show up here.
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
    }
    // Reports the test as skipped when cases were left out, so a run without root isn't mistaken
    // for a complete one. A failure recorded above still makes the test fail.
    if (skipped > 0)
        GTEST_SKIP() << "all but the " << skipped << " cases of another account's files checked; "
                     << vltest::kNeedsRootForOtherUser;
}

// Each folder above the bus decides what its path names: one that another
// account may write into without the sticky bit lets that account rename
// the bus aside and put its own in its place, which every later connection
// would then open. Such a bus is refused before anything is made or opened,
// naming the folder; a sticky folder, as /tmp, keeps others from renaming
// what is not theirs and serves, but a bus folder is not made there: another
// account could have made its name first.
TEST(BusFolder, AFolderAboveTheBusThatAnotherAccountCouldRenameItInIsRefused) {
    // One chain of folders above the bus. `why` holds "{}" where the refusal names the offending
    // folder; for a bus that opens, the second path returned is instead the folder the bus must
    // end up in.
    struct Case {
        const char *name;
        // Plants the folders between the test's private folder `top` and
        // the bus; returns the bus folder's path and the folder to be named.
        std::function<std::pair<std::string, std::string>(const std::string &top)> plant;
        const char *why;  // empty: the bus opens
        bool otherUser = false;
    };
    // The bus folder itself is not planted: only the parent's mode differs between these cases.
    auto under = [](mode_t mode) {
        return [mode](const std::string &top) {
            plantFolder(top + "/shared", mode);
            return std::make_pair(top + "/shared/bus", top + "/shared");
        };
    };
    const Case cases[] = {
        {"a parent open to all", under(0777), "others can write into the folder {} above it (mode 0777)"},
        {"a parent the group can write into", under(0770), "others can write into the folder {} above it (mode 0770)"},
        {"a parent open to all but sticky, as /tmp", under(01777),
         "it is not there, and it is not made in {}, which others can write into (mode 1777)"},
        {"a bus folder of ours in a parent open to all but sticky",
         [](const std::string &top) {
             // The same sticky parent as in the case before, but with the bus folder already there
             // and ours. That is accepted, so the earlier refusal is about making a folder there,
             // not about using one.
             plantFolder(top + "/shared", 01777);
             plantFolder(top + "/shared/bus", 0700);
             return std::make_pair(top + "/shared/bus", top + "/shared");
         },
         ""},
        {"a parent others can list", under(0755), ""},
        {"a grandparent open to all",
         [](const std::string &top) {
             plantFolder(top + "/shared", 0777);
             // The direct parent is private, so the refusal shows that the check goes further up
             // than one level.
             plantFolder(top + "/shared/mine", 0700);
             return std::make_pair(top + "/shared/mine/bus", top + "/shared");
         },
         "others can write into the folder {} above it (mode 0777)"},
        {"a link above the bus to a folder open to all",
         [](const std::string &top) {
             plantFolder(top + "/shared", 0777);
             // The link is relative, so it is resolved from `top`. EXPECT rather than ASSERT,
             // because ASSERT returns without a value and this lambda has to return one.
             EXPECT_EQ(0, ::symlink("shared", (top + "/link").c_str()));
             return std::make_pair(top + "/link/bus", top + "/shared");
         },
         "others can write into the folder {} above it (mode 0777)"},
        {"a link above the bus to a private folder",
         [](const std::string &top) {
             plantFolder(top + "/mine", 0700);
             EXPECT_EQ(0, ::symlink((top + "/mine").c_str(), (top + "/link").c_str()));
             // A path with detours: link leads to mine, ".." goes from there back to top, link
             // leads to mine again and "." stays put. The bus must therefore appear as mine/bus.
             return std::make_pair(top + "/link/../link/./bus", top + "/mine");
         },
         ""},
        {"a parent of another account",
         [](const std::string &top) {
             plantFolder(top + "/theirs", 0755);
             giveToOtherUser(top + "/theirs");
             return std::make_pair(top + "/theirs/bus", top + "/theirs");
         },
         "the folder {} above it belongs to another account", true},
    };
    int skipped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherUser && !vltest::canActAsOtherUser()) {
            ++skipped;
            continue;
        }
        vltest::TempDir tmp;
        const auto [dir, named] = c.plant(tmp.path());
        if (!*c.why) {
            TokenSpec spec;
            spec.serial = "1";
            EXPECT_NO_THROW(Bus::open(dir)->createToken(spec));
            struct stat st {};
            // Looks for the database under the resolved folder, not under the path given, to show
            // that links and dots were followed correctly.
            EXPECT_EQ(0, ::lstat((named + "/bus/bus.sqlite").c_str(), &st)) << "the bus is where the path leads";
            continue;
        }
        std::string why = c.why;
        // Fills in the folder to be named. In the case of the link to an open folder this is the
        // link's target, so the message has to name the real folder.
        why.replace(why.find("{}"), 2, named);
        try {
            Bus::open(dir);
            ADD_FAILURE() << "opened";
        } catch (const BusError &e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("refusing the token bus " + dir + ": " + why))
                << e.what();
        }
        // Nothing there to refuse: told so.
        EXPECT_THROW(Bus::openExisting(dir), NoBusError);
        // The refusal has to come before the mkdir: a folder left behind would be a trace of a bus
        // that never opened.
        struct stat st {};
        EXPECT_NE(0, ::lstat(dir.c_str(), &st)) << "the bus folder was made";
    }
    if (skipped > 0)
        GTEST_SKIP() << "all but the folder of another account checked; " << vltest::kNeedsRootForOtherUser;
}

// Every file below `top` with its type, mode, owner and content: what a
// look must leave as it was.
std::map<std::string, std::string> snapshot(const std::string &top) {
    // Keyed by path, so comparing two snapshots finds added and removed files as well as changed
    // ones. The iterator doesn't list `top` itself, so changes to that folder alone go unnoticed.
    std::map<std::string, std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string &seen = entries[entry.path()];
        seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        // Only regular files have content to read here; a folder or a link is described by its
        // mode and owner.
        if (S_ISREG(st.st_mode)) seen += " " + vltest::readFile(entry.path());
    }
    return entries;
}

// Opening a bus that is not there (vltoken list, the token module) is told
// so, whatever surrounds the folder, and writes nothing: only Bus::open
// (vltoken create) makes a bus or its schema. A bus that is there in a
// place others could reach is still refused.
TEST(BusFolder, AFolderWithoutABusIsToldSoBeforeAnyRefusalAndNothingIsWritten) {
    // `refusal` is empty where NoBusError is expected, and otherwise the text of the BusError,
    // with "{top}" standing for the temporary folder.
    struct Case {
        const char *name;
        // Plants below the test's private folder `top`; returns the bus folder.
        std::function<std::string(const std::string &top)> plant;
        const char *refusal;  // empty: NoBusError
    };
    // SQLite takes a file of zero bytes for an empty database, so the presence of bus.sqlite
    // doesn't prove that there is a bus. With mode 0777 the folder would also be refused, and the
    // missing bus still has to win.
    auto emptyDatabaseIn = [](mode_t mode) {
        return [mode](const std::string &top) {
            plantFolder(top + "/bus", mode);
            plantFile(top + "/bus/bus.sqlite", 0600);
            return top + "/bus";
        };
    };
    // `folder` is the one opened to others, `bus` the one holding the bus: the same folder in one
    // case, parent and child in the other.
    auto busMadeThenOpened = [](const char *folder, const char *bus) {
        return [folder, bus](const std::string &top) {
            plantFolder(top + folder, 0700);
            // The bus is made while everything is still private, since Bus::open would refuse the
            // folder once it is 0777. The returned Bus is dropped at once, so it is closed before
            // the mode changes.
            Bus::open(top + bus);
            EXPECT_EQ(0, ::chmod((top + folder).c_str(), 0777));
            return top + bus;
        };
    };
    const Case cases[] = {
        {"no such folder, below a folder open to all",
         [](const std::string &top) {
             plantFolder(top + "/open", 0777);
             return top + "/open/bus";
         },
         ""},
        {"a plain file", [](const std::string &top) {
             plantFile(top + "/bus", 0644);
             return top + "/bus";
         },
         ""},
        {"a folder open to all but sticky, as /tmp",
         [](const std::string &top) {
             plantFolder(top + "/bus", 01777);
             return top + "/bus";
         },
         ""},
        {"a folder open to all", [](const std::string &top) {
             plantFolder(top + "/bus", 0777);
             return top + "/bus";
         },
         ""},
        {"an empty bus.sqlite", emptyDatabaseIn(0700), ""},
        {"an empty bus.sqlite in a folder open to all", emptyDatabaseIn(0777), ""},
        {"a bus.sqlite holding another database",
         [](const std::string &top) {
             plantFolder(top + "/bus", 0700);
             // Writes a real SQLite file with a foreign table in it. It opens without an error, so
             // only a look at the schema can tell that it isn't a bus.
             sqlite3 *db = nullptr;
             EXPECT_EQ(SQLITE_OK, sqlite3_open((top + "/bus/bus.sqlite").c_str(), &db));
             EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr));
             sqlite3_close(db);
             // SQLite creates the file under the umask, often as 0644. Set to 0600, it gives the
             // permission check nothing to refuse.
             EXPECT_EQ(0, ::chmod((top + "/bus/bus.sqlite").c_str(), 0600));
             return top + "/bus";
         },
         ""},
        {"a bus in a folder open to all", busMadeThenOpened("/bus", "/bus"),
         "others can write into the folder (mode 0777)"},
        {"a bus below a folder open to all", busMadeThenOpened("/open", "/open/bus"),
         "others can write into the folder {top}/open above it (mode 0777)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir tmp;
        const std::string dir = c.plant(tmp.path());
        // Taken after planting and before opening, so the comparison at the end covers just what
        // openExisting did.
        const auto before = snapshot(tmp.path());
        try {
            Bus::openExisting(dir);
            ADD_FAILURE() << "opened";
        } catch (const NoBusError &e) {
            // A message here while a refusal was expected means the wrong kind of error was
            // thrown; the BusError branch makes the opposite check.
            EXPECT_EQ(*c.refusal, '\0') << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find("there is no token bus in " + dir + ": "))
                << e.what();
        } catch (const BusError &e) {
            std::string refusal = c.refusal;
            if (const std::size_t at = refusal.find("{top}"); at != std::string::npos)
                refusal.replace(at, 5, tmp.path());
            EXPECT_NE(*c.refusal, '\0') << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find("refusing the token bus " + dir + ": " + refusal))
                << e.what();
        }
        EXPECT_EQ(snapshot(tmp.path()), before) << "something was written";
    }
}

TEST_F(BusTest, SerialsAreNormalisedAndChecked) {
    EXPECT_EQ("00ABCDEF", normaliseSerial("abcdef"));
    EXPECT_EQ("00000001", normaliseSerial("1"));
    // One value for each way to fail: empty, nine digits, a letter beyond F, and a sign.
    for (const char *bad : {"", "123456789", "12G4", "-1"}) EXPECT_THROW(normaliseSerial(bad), BusError) << bad;
    // As the workstation shows them: ten decimal digits, up to the largest serial.
    EXPECT_EQ("0185401345", decimalSerial("0B0D0001"));
    // The result keeps ten digits by leading zeros, and ffffffff, the largest eight-digit serial,
    // gives 4294967295, which fills all ten.
    EXPECT_EQ("0000000001", decimalSerial("1"));
    EXPECT_EQ("4294967295", decimalSerial("ffffffff"));
    EXPECT_THROW(decimalSerial("12G4"), BusError);
}

// createToken checks the whole spec before it writes anything, with the
// same check vltoken applies before it looks for a bus.
TEST_F(BusTest, ABadTokenSpecIsRefusedWholeAndWritesNothing) {
    // Each case breaks one thing in a spec that was valid before.
    const struct {
        const char *name;
        std::function<void(TokenSpec &)> spoil;
    } cases[] = {
        {"serial not hexadecimal", [](TokenSpec &s) { s.serial = "ZZZ"; }},
        {"serial of 9 digits", [](TokenSpec &s) { s.serial = "123456789"; }},
        {"label of 33 bytes", [](TokenSpec &s) { s.label.assign(33, 'L'); }},
        {"empty user PIN", [](TokenSpec &s) { s.userPin.clear(); }},
        {"administrator PIN of 33 bytes", [](TokenSpec &s) { s.soPin.assign(33, '1'); }},
        {"no user retries", [](TokenSpec &s) { s.userRetries = 0; }},
        {"no administrator retries", [](TokenSpec &s) { s.soRetries = 0; }},
        {"negative restart delay", [](TokenSpec &s) { s.restartDelayMs = -1; }},
        {"negative firmware check delay", [](TokenSpec &s) { s.firmwareCheckDelayMs = -1; }},
        {"key without its value", [](TokenSpec &s) { s.verificationKeyParams = {0x06, 0x01, 0x01}; }},
        {"key without its parameter set", [](TokenSpec &s) { s.verificationKeyValue.assign(64, 0x42); }},
    };
    for (const auto &c : cases) {
        TokenSpec spec;
        spec.serial = "C1";
        // Label and PIN start at 32 bytes, the longest allowed, so the 33-byte cases step just one
        // byte over the limit.
        spec.label = std::string(32, 'L');
        spec.userPin = std::string(32, '1');
        // Accepted before it is spoiled, so the exceptions that follow can come only from the
        // change the case made.
        EXPECT_NO_THROW(checkTokenSpec(spec));
        c.spoil(spec);
        EXPECT_THROW(checkTokenSpec(spec), BusError) << c.name;
        EXPECT_THROW(bus->createToken(spec), BusError) << c.name;
    }
    // Checked after all the refusals: neither a token nor one of its devices may remain from an
    // attempt that failed.
    EXPECT_TRUE(bus->tokens().empty());
    EXPECT_TRUE(bus->devices().empty());
}

TEST_F(BusTest, SlotsAreStableAndDuplicatesRefused) {
    EXPECT_EQ(1u, make("A1").slot);
    EXPECT_EQ(2u, make("A2").slot);
    // "a1" normalises to 000000A1, the serial of the first token, so it counts as a duplicate.
    EXPECT_THROW(make("a1"), BusError);
    EXPECT_EQ("000000A2", bus->tokenInSlot(2)->serial);
    bus->unplug("A1");
    bus->plug("A1");
    // The slot is stored with the token and survives being unplugged, so callers can keep using
    // the number.
    EXPECT_EQ(1u, bus->token("A1")->slot);
}

TEST_F(BusTest, UnplugAndRestartChangeTheGeneration) {
    auto t = make("B1");
    // Kept to count from: only the steps between readings matter, not the value a new token starts
    // with.
    const auto g = t.generation;
    EXPECT_TRUE(t.present(nowMs()));

    bus->unplug("B1");
    auto u = *bus->token("B1");
    EXPECT_FALSE(u.present(nowMs()));
    EXPECT_EQ(g + 1, u.generation);
    EXPECT_THROW(bus->restartToken("B1"), BusError);  // nothing to restart

    bus->plug("B1");
    bus->restartToken("B1");
    auto r = *bus->token("B1");
    // Unplugging added one and the restart another; plugging in adds nothing.
    EXPECT_EQ(g + 2, r.generation);
    EXPECT_FALSE(r.present(nowMs()));
    // backAtMs is the first moment at which the token is present again, not the last one of its
    // absence.
    EXPECT_TRUE(r.present(r.backAtMs));
    EXPECT_EQ(r.backAtMs, bus->nextPresenceChangeMs(nowMs()));
    EXPECT_THROW(bus->plug("C9"), BusError);
}

TEST_F(BusTest, UnpluggedTokensLeavePhantomDevicesUntilRemoved) {
    make("D1");
    bus->unplug("D1");
    auto devs = bus->devices();
    // A token has two devices: the USB one and the card reader below it. They are listed by id and
    // the USB device is inserted first, so it is devs[0].
    ASSERT_EQ(2u, devs.size());
    EXPECT_EQ("USB\\VID_E7A4&PID_0030\\000000D1", devs[0].instanceId);
    EXPECT_EQ(devs[0].id, devs[1].parentId);
    EXPECT_EQ("SmartCardReader", devs[1].deviceClass);
    EXPECT_FALSE(devs[0].present);
    EXPECT_FALSE(devs[1].present);

    bus->removeDevice(devs[0].id);  // takes the reader below it along
    EXPECT_TRUE(bus->devices().empty());
    // Removing devices doesn't remove the token, which is what lets the plug below install them
    // again.
    EXPECT_TRUE(bus->token("D1").has_value());

    // Plugged in again, the token is installed anew: both devices, present.
    bus->plug("D1");
    devs = bus->devices();
    ASSERT_EQ(2u, devs.size());
    EXPECT_EQ("USB\\VID_E7A4&PID_0030\\000000D1", devs[0].instanceId);
    EXPECT_EQ("SCFILTER\\CID_VLTOKEN\\000000D1", devs[1].instanceId);
    EXPECT_EQ(devs[0].id, devs[1].parentId);
    EXPECT_TRUE(devs[0].present && devs[1].present);
}

TEST_F(BusTest, FailuresMatchByTokenFunctionAndModeAndRunOut) {
    make("E1");
    // The fields are serial, function, mode, code and count. This one answers 0x30 twice, for mode
    // 133 only. In the next, the empty serial and mode -1 match anything, and a count of -1 never
    // runs out.
    bus->addFailure({"E1", "C_EX_SlotManage", 133, 0x30, 2});
    bus->addFailure({"", "C_Login", -1, 0x6, -1});
    // Mode 129 doesn't match the stored 133 and must not use up one of the two uses, as the next
    // two calls show.
    EXPECT_EQ(0u, bus->takeFailure("000000E1", "C_EX_SlotManage", 129));
    EXPECT_EQ(0x30u, bus->takeFailure("000000E1", "C_EX_SlotManage", 133));
    EXPECT_EQ(0x30u, bus->takeFailure("000000E1", "C_EX_SlotManage", 133));
    EXPECT_EQ(0u, bus->takeFailure("000000E1", "C_EX_SlotManage", 133));
    // No token has serial 00000099: the failure for any token is matched on the serial passed in,
    // without looking the token up.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0x6u, bus->takeFailure("00000099", "C_Login", -1));
    // An empty serial clears the whole list, including the entry that would never have run out.
    bus->clearFailures("");
    EXPECT_EQ(0u, bus->takeFailure("000000E1", "C_Login", -1));
}

TEST_F(BusTest, WatcherWakesOnAnotherConnectionsWriteAndOnWake) {
    BusWatcher watcher(*bus);
    // Nothing has been written since the watcher was made, so this wait has to run its time out.
    EXPECT_EQ(BusWatcher::Wake::Timeout, watcher.wait(50));
    auto other = Bus::open(dir);
    // The wait runs on a thread of its own, because the write that should end it comes from this
    // one.
    auto result = std::async(std::launch::async, [&] { return watcher.wait(5000); });
    // Gives that thread time to be waiting already when the write arrives, so the test covers
    // waking up a waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TokenSpec spec;
    spec.serial = "F1";
    other->createToken(spec);
    EXPECT_EQ(BusWatcher::Wake::Changed, result.get());

    // Called while nobody is waiting: the wake has to be kept for the next wait instead of being
    // lost.
    watcher.wake();
    EXPECT_EQ(BusWatcher::Wake::Woken, watcher.wait(5000));
}

TEST_F(BusTest, OnlyAnnouncedCommitsWakeTheWatcher) {
    make("F2");
    BusWatcher watcher(*bus);
    // Writes the same row both ways, so the kind of commit is the only difference between the two
    // steps.
    auto labelToken = [&](const char *label, bool announced) {
        Transaction tx(bus->database());
        // Plain SQL bypasses normaliseSerial, so the serial is written out as stored.
        Statement(tx, "UPDATE tokens SET label = ? WHERE serial = '000000F2'").bind(1, std::string(label)).run();
        announced ? tx.commit() : tx.commitUnannounced();
    };
    labelToken("quiet", false);
    EXPECT_EQ(BusWatcher::Wake::Timeout, watcher.wait(100));
    // The quiet commit is a full commit all the same: readers see it, only the watcher isn't told.
    EXPECT_EQ("quiet", bus->token("F2")->label);
    labelToken("told", true);
    EXPECT_EQ(BusWatcher::Wake::Changed, watcher.wait(5000));
}

// The token module is the bus inside another program, which may be using
// SQLite itself: the bus changes none of SQLite's process-wide settings,
// whose memory statistics stay on here as SQLite starts them.
TEST_F(BusTest, UsingTheBusLeavesSqlitesProcessSettingsAlone) {
    make("F3");
    EXPECT_TRUE(bus->token("F3"));
    // SQLite reports 0 here when its memory statistics are switched off. With the bus open some
    // memory is in use, so a positive number shows they are still on.
    EXPECT_GT(sqlite3_memory_used(), 0);
}

TEST(BusEnvironment, MissingVariableIsAnError) {
    // The variable may be set where the tests run, so it is removed first, for the rest of this
    // process.
    unsetenv(kBusEnvironmentVariable);
    EXPECT_THROW(busDirFromEnvironment(), BusError);
    EXPECT_THROW(Bus::openFromEnvironment(), BusError);
}

}  // namespace
