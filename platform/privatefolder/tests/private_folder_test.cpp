// The folder walker against the layouts a machine offers: what it opens,
// what it makes, and the problem it names for what it refuses, having
// changed nothing.
#include "platform/privatefolder/private_folder.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace {

using privatefolder::Folder;
using privatefolder::Making;
using privatefolder::Privacy;
using privatefolder::What;

// mkdir's mode is cut by the umask, so chmod sets the exact bits, the sticky one included. The
// path is returned so that calls can nest, the outer folder being made first.
std::string folder(const std::string &path, mode_t mode) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

// Returns the path of the link, not of its target. The target is stored as given, so it may be
// relative or not exist yet.
std::string link(const std::string &target, const std::string &path) {
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    return path;
}

void file(const std::string &path) { vltest::writeFile(path, ""); }

void giveToOtherUser(const std::string &path) {
    // lchown changes a link itself, where chown would change the owner of its target.
    EXPECT_EQ(::lchown(path.c_str(), vltest::otherUserId(), vltest::otherGroupId()), 0) << path;
}

// Every entry below `top` with its type, mode and owner.
std::map<std::string, std::string> listing(const std::string &top) {
    std::map<std::string, std::string> entries;
    // The iterator does not go into links to folders, so a loop of links planted by a case cannot
    // trap it.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // st_mode keeps the file type bits, so a folder replaced by a link or a file would show as
        // a change too.
        entries[entry.path()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    }
    return entries;
}

// One row of the table: a layout, the rules to walk it with and the outcome expected. The paths
// are given below `top`, since the temporary folder differs from run to run.
struct Case {
    const char *name;
    // Lays out what the case is about below the test's private folder
    // `top`; returns the path to open.
    std::function<std::string(const std::string &top)> plant;
    Making making;
    Privacy privacy;
    What what;           // None: the folder opens
    const char *folder;  // the folder opened, or the problem's folder, below top
    bool onTheWay = false;
    bool otherUser = false;
    const char *start = "";  // below top; empty: "/"
};

// GoogleTest picks this up to print a failed case by its name instead of its raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Walk : public ::testing::TestWithParam<Case> {};

TEST_P(Walk, OpensOnlyAFolderNoOtherAccountCanChangeAndMakesOnlyWhereNoOneElseCould) {
    const Case &c = GetParam();
    if (c.otherUser && !vltest::canActAsOtherUser()) GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    vltest::TempDir tmp;
    const std::string top = tmp.path();
    // The layout is planted before the first listing, so that only what the walker does can make
    // the two listings differ.
    const std::string path = c.plant(top);
    privatefolder::Rules rules;
    rules.making = c.making;
    rules.privacy = c.privacy;
    if (*c.start) rules.start = top + c.start;
    const auto before = listing(top);
    // With no umask, a folder made with too wide a mode would keep it and fail the mode check at
    // the end.
    const mode_t umaskBefore = ::umask(0);  // nothing of the walker's depends on a careful umask
    const Folder opened = Folder::open(path, rules);
    ::umask(umaskBefore);

    if (c.what != What::None) {
        EXPECT_FALSE(opened.isOpen());
        EXPECT_EQ(opened.problem().what, c.what);
        EXPECT_EQ(opened.problem().folder, top + c.folder);
        EXPECT_EQ(opened.problem().onTheWay, c.onTheWay);
        // A refusal must come before anything is made, also where the rules allow making, as in
        // MissingBelowAStickyFolder.
        EXPECT_EQ(listing(top), before) << "something was made or changed";
        return;
    }
    ASSERT_TRUE(opened.isOpen()) << int(opened.problem().what) << " " << opened.problem().folder;
    EXPECT_EQ(opened.path(), top + c.folder);
    // The descriptor and the path name one folder, a folder of the user's.
    struct stat byDescriptor {}, byPath {};
    ASSERT_EQ(::fstat(opened.descriptor(), &byDescriptor), 0);
    // lstat, not stat: if the path returned ended in a link, its own inode would be compared and
    // the test would fail.
    ASSERT_EQ(::lstat(opened.path().c_str(), &byPath), 0);
    // An inode number is unique only within one filesystem, so the device is compared as well.
    EXPECT_EQ(byDescriptor.st_ino, byPath.st_ino);
    EXPECT_EQ(byDescriptor.st_dev, byPath.st_dev);
    EXPECT_TRUE(S_ISDIR(byPath.st_mode));
    EXPECT_EQ(byPath.st_uid, ::geteuid());
    // What was made is the user's alone.
    for (const auto &[entry, made] : listing(top)) {
        if (!before.count(entry)) {
            // The same text as listing() builds: type and mode in decimal, then the owner. For
            // EveryFolder this covers "/a" as well as "/a/b".
            EXPECT_EQ(made, std::to_string(S_IFDIR | 0700) + " " + std::to_string(::geteuid())) << entry;
        }
    }
}

const auto own = [](const std::string &top) { return folder(top + "/a", 0700); };
// Makes nothing and only names the path, so the rules alone decide between Missing and a new
// folder.
const auto missing = [](const std::string &top) { return top + "/a"; };

// The function at the end turns each row's name into the test's name, so the names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Walk,
    ::testing::Values(
        Case{"OwnPrivateFolder", own, Making::Nothing, Privacy::NoAccess, What::None, "/a"},
        Case{"ListedByOthersWhereTheyMayList",
             [](const std::string &top) { return folder(top + "/a", 0755); }, Making::Nothing, Privacy::MayList,
             What::None, "/a"},
        Case{"ListedByOthersWhereTheyMayNot",
             [](const std::string &top) { return folder(top + "/a", 0755); }, Making::Nothing, Privacy::NoAccess,
             What::OpenToOthers, "/a"},
        Case{"GroupMayWrite", [](const std::string &top) { return folder(top + "/a", 0770); }, Making::Nothing,
             Privacy::MayList, What::OpenToOthers, "/a"},
        Case{"MissingAndNotToBeMade", missing, Making::Nothing, Privacy::NoAccess, What::Missing, "/a"},
        Case{"MissingAndMade", missing, Making::TheFolder, Privacy::NoAccess, What::None, "/a"},
        Case{"MissingAboveAndOnlyTheFolderToBeMade", [](const std::string &top) { return top + "/a/b"; },
             Making::TheFolder, Privacy::NoAccess, What::Missing, "/a", true},
        Case{"MissingAboveAndEveryFolderToBeMade", [](const std::string &top) { return top + "/a/b"; },
             Making::EveryFolder, Privacy::NoAccess, What::None, "/a/b"},
        // Another account could have made the name first: never made there.
        Case{"MissingInAStickyFolder",
             [](const std::string &top) { return folder(top + "/s", 01777) + "/a"; }, Making::TheFolder,
             Privacy::NoAccess, What::NotMadeInShared, "/s/a"},
        Case{"MissingBelowAStickyFolder",
             [](const std::string &top) { return folder(top + "/s", 01777) + "/a/b"; }, Making::EveryFolder,
             Privacy::NoAccess, What::NotMadeInShared, "/s/a", true},
        // No one else can move it: it serves.
        Case{"OwnFolderInAStickyFolder",
             [](const std::string &top) { return folder(folder(top + "/s", 01777) + "/a", 0700); }, Making::Nothing,
             Privacy::NoAccess, What::None, "/s/a"},
        Case{"AFolderPassedOthersCanWriteInto",
             [](const std::string &top) { return folder(folder(top + "/o", 0777) + "/a", 0700); },
             Making::Nothing, Privacy::NoAccess, What::WritableByOthers, "/o", true},
        Case{"AFile",
             [](const std::string &top) {
                 // The name exists, so TheFolder has nothing to make, and the walk must refuse the
                 // file and leave it as it is.
                 file(top + "/a");
                 return top + "/a";
             },
             Making::TheFolder, Privacy::NoAccess, What::NotAFolder, "/a"},
        Case{"ALink", [](const std::string &top) { return link(folder(top + "/real", 0700), top + "/a"); },
             Making::Nothing, Privacy::NoAccess, What::Link, "/a"},
        Case{"ALinkOnTheWayToOwnFolders",
             [](const std::string &top) {
                 folder(folder(top + "/real", 0700) + "/a", 0700);
                 // The target is absolute, so the walk starts over from "/" and comes down through
                 // `top` again; the path returned holds "real" and not "l".
                 return link(top + "/real", top + "/l") + "/a";
             },
             Making::Nothing, Privacy::NoAccess, What::None, "/real/a"},
        // As the kernel: ".." after a link is the parent of its target.
        Case{"ARelativeLinkAndDots",
             [](const std::string &top) {
                 folder(folder(top + "/real", 0700) + "/a", 0700);
                 // "l" leads to "real", ".." goes back to `top`, "l" leads to "real" again, "." is
                 // skipped and "a" is found there.
                 return link("real", top + "/l") + "/../l/./a";
             },
             Making::Nothing, Privacy::NoAccess, What::None, "/real/a"},
        Case{"ALinkOnTheWayToAFolderOthersCanWriteInto",
             [](const std::string &top) {
                 // "a" itself would pass. It is refused because it is looked up in "o", which has
                 // mode 0777 without the sticky bit, and the problem names "o", not the link.
                 folder(folder(top + "/o", 0777) + "/a", 0700);
                 return link(top + "/o", top + "/l") + "/a";
             },
             Making::Nothing, Privacy::NoAccess, What::WritableByOthers, "/o", true},
        Case{"ALinkLoop",
             [](const std::string &top) {
                 // The walk meets l1, l2, l1 and so on. Odd counts fall on l1, so the 41st link,
                 // the first beyond the limit of 40, is the "/l1" expected.
                 link("l2", top + "/l1");
                 link("l1", top + "/l2");
                 return top + "/l1/a";
             },
             Making::Nothing, Privacy::NoAccess, What::TooManyLinks, "/l1", true},
        Case{"ALinkLeavingTheStart",
             [](const std::string &top) {
                 folder(folder(top + "/x", 0700) + "/a", 0700);
                 // The walk starts at "/home", so the names left after the link are "..", "x",
                 // "a", and the ".." has no folder to go back to. "x" would pass if it were
                 // reached.
                 link("../x", folder(top + "/home", 0700) + "/l");
                 return top + "/home/l/a";
             },
             Making::Nothing, Privacy::NoAccess, What::NotBelowStart, "/home", true, false, "/home"},
        // Its owner could point it elsewhere, sticky bit or not.
        Case{"AnotherAccountsLinkInAStickyFolder",
             [](const std::string &top) {
                 folder(folder(top + "/real", 0700) + "/a", 0700);
                 // The link leads to a folder that would pass, and the sticky folder may be passed
                 // too, so only the link's owner can be the reason for the refusal.
                 giveToOtherUser(link(top + "/real", folder(top + "/s", 01777) + "/l"));
                 return top + "/s/l/a";
             },
             Making::Nothing, Privacy::NoAccess, What::OwnedByAnother, "/s/l", true, true},
        Case{"AnotherAccountsFolder",
             [](const std::string &top) {
                 // The mode 0700 would satisfy NoAccess, so the refusal rests on the owner alone.
                 giveToOtherUser(folder(top + "/a", 0700));
                 return top + "/a";
             },
             Making::Nothing, Privacy::NoAccess, What::OwnedByAnother, "/a", false, true},
        Case{"AnotherAccountsFolderOnTheWay",
             [](const std::string &top) {
                 // 0755 gives no one else write access, so this folder too fails by its owner and
                 // not by its mode.
                 const std::string theirs = folder(top + "/t", 0755);
                 folder(theirs + "/a", 0700);
                 giveToOtherUser(theirs);
                 return theirs + "/a";
             },
             Making::Nothing, Privacy::NoAccess, What::OwnedByAnother, "/t", true, true}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Walk, ARelativePathIsRefused) {
    // The path is refused for its missing leading "/" before any folder is opened, so the test
    // needs no layout; the default rules start at "/".
    EXPECT_EQ(Folder::open("tmp", {}).problem().what, What::NotAbsolute);
}

}  // namespace
