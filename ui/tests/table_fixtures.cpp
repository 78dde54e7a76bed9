/*
 * Makes the table fixtures with a shell script on the first request and serves them by name, as a
 * path or as raw bytes. Both accessors go through one shared directory.
 */
#include "ui/tests/table_fixtures.h"

#include "testing/paths.h"
#include "testing/script_fixtures.h"
#include "testing/temp_dir.h"

#include <mutex>

namespace uitest {

namespace {

const std::string &fixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    // Validators ask for fixtures on worker threads too, so concurrent first callers wait here
    // until dir is set.
    std::call_once(once, [] {
        vltest::FixtureScript fixtures;
        fixtures.command = {"sh"};
        fixtures.script = vltest::sourceDir() + "/ui/tests/make_table_fixtures.sh";
        fixtures.inputs = {vltest::sourceDir() + "/ui/tests/fixture_ca_functions.sh"};
        fixtures.directory = vltest::buildDir() + "/ui/table-fixtures";
        fixtures.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
        dir = vltest::makeScriptFixtures(fixtures);
    });
    return dir;
}

}  // namespace

QString tableFixturePath(const std::string &name)
{
    return QString::fromStdString(fixtureDir() + "/" + name);
}

QByteArray tableFixture(const std::string &name)
{
    const std::string bytes = vltest::readFile(fixtureDir() + "/" + name);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace uitest
