/*
 * Drives a FileRegistry through its Reg* calls against a JSON hive file in a temporary directory.
 * Tests plant keys, values and deny marks with the registry's own setters, then open handles and
 * check status codes, sizes and bytes. The fixture gives each test a fresh directory and registry,
 * so no state passes between them. Some tests overwrite the file directly or open a second
 * FileRegistry on it, which shows that the file holds the state. Handles from open() belong to the
 * test, and several tests end by checking that openKeyCount() is back at zero.
 */
#include "platform/registry/file_registry.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace registry;

namespace {

// The access open() asks for by default; the tests both enumerate subkeys and query values through
// handles opened with it.
constexpr REGSAM kAccess = 0x2001F;

class FileRegistryTest : public ::testing::Test {
protected:
    std::string hiveFile() const { return dir.file("hkcu.json"); }

    // Checks the status with EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value. After a failure the caller gets whatever the call left in the key, which
    // starts as null. A handle that did open must be closed by the caller.
    HKEY open(const char *path, LSTATUS expected = ERROR_SUCCESS, REGSAM access = kAccess) {
        HKEY key = nullptr;
        EXPECT_EQ(hive.RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &key), expected) << path;
        return key;
    }
    // Asks for index 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS. Another error also ends the
    // loop, since it might otherwise repeat for ever.
    std::vector<std::string> enumerate(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // Set again on each pass, because the call replaces the buffer size with the length of
            // the name.
            DWORD length = sizeof name;
            const LSTATUS status = hive.RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) return names;
            EXPECT_EQ(status, ERROR_SUCCESS);
            if (status != ERROR_SUCCESS) return names;
            names.emplace_back(name, length);
        }
    }

    // Must stay declared before hive: members are initialised in declaration order, and hive's
    // initialiser reads dir through hiveFile().
    vltest::TempDir dir;
    FileRegistry hive{hiveFile()};
};

}  // namespace

TEST_F(FileRegistryTest, AMissingFileIsAnEmptyHive) {
    // Starts at a value other than zero, so the zero checked below has to come from the call.
    DWORD subkeys = 99;
    EXPECT_EQ(hive.RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    open("SOFTWARE", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE"), ERROR_FILE_NOT_FOUND);
    struct stat st{};
    EXPECT_NE(stat(hiveFile().c_str(), &st), 0) << "reading must not create the file";
}

TEST_F(FileRegistryTest, NamesIgnoreCaseAndEnumerateInOneStableOrder) {
    for (const char *name : {"beta", "Alpha", "gamma", "ALPHA2"}) hive.createKey(std::string("Root\\") + name);
    HKEY root = open("rOOt");
    ASSERT_NE(root, nullptr);
    // The order ignores case: "Alpha" comes before "ALPHA2" as its prefix, whereas plain byte
    // order would put "ALPHA2" first because 'L' sorts before 'l'.
    const std::vector<std::string> expected{"Alpha", "ALPHA2", "beta", "gamma"};
    EXPECT_EQ(enumerate(root), expected);
    EXPECT_EQ(enumerate(root), expected);
    HKEY again = open("ROOT\\BETA");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(hive.RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(hive.RegCloseKey(root), ERROR_SUCCESS);
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(FileRegistryTest, EnumerationReportsATooSmallBufferAndTheEnd) {
    hive.createKey("K\\twelve-chars");
    HKEY key = open("K");
    DWORD subkeys = 0, longest = 0;
    ASSERT_EQ(hive.RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(longest, 12u);
    // Twelve characters and the terminating zero, an exact fit.
    char name[13];
    DWORD length = 12;  // no room for the terminating zero
    EXPECT_EQ(hive.RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 13;
    EXPECT_EQ(hive.RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The size goes in as 13, counting the zero, and comes back as 12, without it.
    EXPECT_EQ(length, 12u);
    EXPECT_STREQ(name, "twelve-chars");
    // The last call lowered length to 12, so it is restored to keep the buffer size out of the
    // result; index 1 is just past the only subkey.
    length = 13;
    EXPECT_EQ(hive.RegEnumKeyExA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    hive.RegCloseKey(key);
}

TEST_F(FileRegistryTest, ValuesGiveTheirSizeThenTheirBytes) {
    hive.setStringValue("K\\_Autorun\\DefaultIcon", "", "E:\\start.exe,0");
    // The explicit length keeps the zero byte in the middle; a string built from the pointer alone
    // would stop after the first byte.
    hive.setValue("K\\_Autorun\\DefaultIcon", "Raw", REG_BINARY, std::string("\x01\x00\x02", 3));
    HKEY key = open("k\\_autorun\\defaulticon");
    DWORD type = 0, size = 0;
    // A null data pointer asks for type and size only. The null name here and the empty name below
    // reach the same default value.
    ASSERT_EQ(hive.RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 15u) << "the default value's size includes its terminating zero";
    std::string buffer(size, 'x');
    // One byte short, 14 instead of 15: the call must fail and still report the size that is
    // needed.
    DWORD small = size - 1;
    EXPECT_EQ(hive.RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<unsigned char *>(&buffer[0]), &small),
              ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_EQ(hive.RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<unsigned char *>(&buffer[0]), &size),
              ERROR_SUCCESS);
    // The length of 15 keeps the terminating zero in the expected string, to match the bytes the
    // query returned.
    EXPECT_EQ(buffer, std::string("E:\\start.exe,0\0", 15));
    ASSERT_EQ(hive.RegQueryValueExA(key, "RAW", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(hive.RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    hive.RegCloseKey(key);

    // A key that was created without values has no default value at all, so the query reports not
    // found rather than an empty string.
    hive.createKey("NoDefault");
    key = open("NoDefault");
    EXPECT_EQ(hive.RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    hive.RegCloseKey(key);
}

TEST_F(FileRegistryTest, DeletesOnlyKeysWithoutSubkeysAndWritesTheFileWhole) {
    // Creating the deepest key also creates its missing parents, A and A\B.
    hive.createKey("A\\B\\C");
    hive.createKey("A\\D");
    // Refused while C exists; the same call succeeds once C has been deleted.
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hive.allKeys(), (std::vector<std::string>{"A", "A\\D"}));

    // Another process sees the change; the file is the owner's only.
    FileRegistry other(hiveFile());
    EXPECT_FALSE(other.keyExists("A\\B"));
    EXPECT_TRUE(other.keyExists("a\\d"));
    struct stat st{};
    ASSERT_EQ(stat(hiveFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(vltest::readFile(hiveFile()).empty());
    struct stat part{};
    EXPECT_NE(stat((hiveFile() + ".part").c_str(), &part), 0);
}

TEST_F(FileRegistryTest, DenyMarksRefuseOpeningOrDeleting) {
    hive.createKey("Locked");
    hive.createKey("Kept");
    hive.deny("Locked", DenyMark::Open);
    hive.deny("Kept", DenyMark::Delete);
    open("Locked", ERROR_ACCESS_DENIED);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "Kept"), ERROR_ACCESS_DENIED);
    // The marks are independent: Open does not stop a delete, and Delete does not stop an open.
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "Locked"), ERROR_SUCCESS);
    HKEY kept = open("Kept");
    EXPECT_NE(kept, nullptr);
    hive.RegCloseKey(kept);
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(FileRegistryTest, HandlesFollowWhatHappensToTheirKeys) {
    hive.createKey("Gone");
    hive.setStringValue("Gone", "", "x");
    // Rights are checked per handle: this one may only enumerate subkeys, so reading a value
    // through it is denied although the key exists.
    HKEY noQuery = open("Gone", ERROR_SUCCESS, KEY_ENUMERATE_SUB_KEYS);
    DWORD size = 0;
    EXPECT_EQ(hive.RegQueryValueExA(noQuery, nullptr, nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    HKEY gone = open("Gone");
    ASSERT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
    EXPECT_EQ(hive.RegQueryValueExA(gone, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Deleting the key does not close its handles; both count as open until RegCloseKey.
    EXPECT_EQ(hive.openKeyCount(), 2u);
    EXPECT_EQ(hive.RegCloseKey(gone), ERROR_SUCCESS);
    EXPECT_EQ(hive.RegCloseKey(gone), ERROR_INVALID_HANDLE);
    EXPECT_EQ(hive.RegCloseKey(noQuery), ERROR_SUCCESS);
    // Closing the predefined root succeeds and leaves the count of open keys alone.
    EXPECT_EQ(hive.RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(FileRegistryTest, RejectsMalformedPathsAndFiles) {
    hive.createKey("A");
    // A leading, trailing or doubled backslash each leaves an empty name in the path.
    for (const char *path : {"\\A", "A\\", "A\\\\B"}) open(path, ERROR_BAD_PATHNAME);
    EXPECT_EQ(hive.RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "the root stays";
    EXPECT_THROW(hive.createKey(""), std::invalid_argument);

    // The same hive object must notice this outside change, so opening a key has to look at the
    // file's present content.
    vltest::writeFile(hiveFile(), "{ not json");
    open("A", ERROR_BADDB);
    // In turn: sibling names that differ only in case, a name containing a backslash, a negative
    // type, and the data text "4g". Each spoils the whole hive, not just its own entry.
    for (const char *broken : {R"({"subkeys": [{"name": "a"}, {"name": "A"}]})",
                               R"({"subkeys": [{"name": "a\\b"}]})",
                               R"({"values": [{"name": "", "type": -1, "data": ""}]})",
                               R"({"values": [{"name": "", "type": 1, "data": "4g"}]})"}) {
        vltest::writeFile(hiveFile(), broken);
        open("A", ERROR_BADDB);
    }
}

// Opening a key reports not found and leaves the handle null, while creating one throws, so a
// change that cannot be stored is not silently lost.
TEST(FileRegistryWithoutFile, IsAnEmptyHiveThatNothingCanChange) {
    FileRegistry hive("");
    HKEY key = nullptr;
    EXPECT_EQ(hive.RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, kAccess, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_THROW(hive.createKey("SOFTWARE"), std::invalid_argument);
}
