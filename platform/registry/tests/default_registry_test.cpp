#include "platform/registry/file_registry.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace registry;

// The default registry is made on first use from the file VLREGISTRY_HKCU
// names; a program of its own, so that nothing used it before.
TEST(DefaultRegistry, IsTheFileTheEnvironmentNames)
{
    vltest::TempDir dir;
    FileRegistry(dir.file("hkcu.json")).createKey("SOFTWARE\\Probe");
    ASSERT_EQ(setenv(kHiveFileVariable, dir.file("hkcu.json").c_str(), 1), 0);

    HKEY key = nullptr;
    EXPECT_EQ(defaultRegistry().RegOpenKeyExA(HKEY_CURRENT_USER, "software\\probe", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(defaultRegistry().RegCloseKey(key), ERROR_SUCCESS);

    FileRegistry other(dir.file("other.json"));
    setDefaultRegistry(&other);
    EXPECT_EQ(&defaultRegistry(), &other);
    setDefaultRegistry(nullptr);
    EXPECT_NE(&defaultRegistry(), &other);
}
