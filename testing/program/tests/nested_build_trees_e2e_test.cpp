// scripts/build.sh in a checkout whose build/ still holds the trees that an
// older layout nested there (build/asan, build/fuzz), with a stand-in cmake
// that does nothing: the nested trees go and the plain tree's own folders
// stay, but the old fuzz tree's corpora and failing inputs are kept in
// build-fuzz/fuzz/work, where scripts/fuzz.sh and the fuzz tests look,
// beside what that folder holds already.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put(const fs::path &file, const std::string &content)
{
    fs::create_directories(file.parent_path());
    vltest::writeFile(file.string(), content);
}

// The files of a folder and below, by their paths within it.
std::vector<std::string> filesUnder(const fs::path &folder)
{
    std::vector<std::string> found;
    if (!fs::exists(folder))
        return found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found.push_back(fs::relative(entry.path(), folder).string());
    return found;
}

TEST(NestedBuildTrees, GoButTheOldFuzzTreesWorkFolderMovesIntoTheFuzzTree)
{
    vltest::TempDir checkout;
    const fs::path root = checkout.path();
    for (const char *script : {"build.sh", "retire-nested-trees.sh"}) {
        fs::create_directories(root / "scripts");
        fs::copy_file(fs::path(vltest::sourceDir()) / "scripts" / script, root / "scripts" / script);
    }
    put(root / "bin" / "cmake", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "bin" / "cmake", fs::perms::owner_all);

    put(root / "build" / "CMakeCache.txt", "plain");
    put(root / "build" / "services" / "libservices.a", "the plain tree's own");
    put(root / "build" / "asan" / "CMakeCache.txt", "nested asan");
    const fs::path oldFuzz = root / "build" / "fuzz";
    const fs::path oldWork = oldFuzz / "fuzz" / "work";
    put(oldFuzz / "CMakeCache.txt", "nested fuzz");
    put(oldFuzz / "fuzz" / "fuzz_settings_ini", "a program");
    put(oldWork / "settings_ini" / "corpus" / "only-in-the-old-tree", "corpus input");
    put(oldWork / "settings_ini" / "corpus" / "in-both-trees", "the same input");
    put(oldWork / "settings_ini" / "corpus" / "name-in-both-trees", "the old tree's input");
    put(oldWork / "settings_ini" / "artifacts" / "crash-1234", "a failing input");
    put(oldWork / "token_crl" / "corpus" / "crl-input", "another target's input");
    const fs::path work = root / "build-fuzz" / "fuzz" / "work";
    put(work / "settings_ini" / "corpus" / "in-both-trees", "the same input");
    put(work / "settings_ini" / "corpus" / "name-in-both-trees", "the new tree's input");

    vltest::ProcessOptions options;
    options.env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
    const vltest::ProcessResult result =
        vltest::runProcess({"/bin/bash", (root / "scripts" / "build.sh").string(), "plain"}, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    EXPECT_FALSE(fs::exists(root / "build" / "asan"));
    EXPECT_FALSE(fs::exists(oldFuzz));
    EXPECT_EQ(vltest::readFile((root / "build" / "services" / "libservices.a").string()), "the plain tree's own");

    EXPECT_EQ(vltest::readFile((work / "settings_ini" / "corpus" / "only-in-the-old-tree").string()), "corpus input");
    EXPECT_EQ(vltest::readFile((work / "settings_ini" / "artifacts" / "crash-1234").string()), "a failing input");
    EXPECT_EQ(vltest::readFile((work / "token_crl" / "corpus" / "crl-input").string()), "another target's input");
    EXPECT_EQ(vltest::readFile((work / "settings_ini" / "corpus" / "in-both-trees").string()), "the same input");
    EXPECT_EQ(vltest::readFile((work / "settings_ini" / "corpus" / "name-in-both-trees").string()),
              "the new tree's input");

    // The old tree's file of a name already taken: in a dated folder of its own.
    std::vector<fs::path> dated;
    for (const auto &entry : fs::directory_iterator(work))
        if (entry.path().filename().string().rfind("from-build-fuzz-", 0) == 0)
            dated.push_back(entry.path());
    ASSERT_EQ(dated.size(), 1u) << "folders in the work folder: " << ::testing::PrintToString(filesUnder(work));
    EXPECT_EQ(filesUnder(dated[0]), std::vector<std::string>{"settings_ini/corpus/name-in-both-trees"});
    EXPECT_EQ(vltest::readFile((dated[0] / "settings_ini" / "corpus" / "name-in-both-trees").string()),
              "the old tree's input");

    // Said where the files went.
    EXPECT_NE(result.err.find(work.string() + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(dated[0].string() + "\n"), std::string::npos) << result.err;
}

}  // namespace
