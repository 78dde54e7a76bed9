/*
 * Runs the fixture script on first use and hands out the files it leaves. Each read goes through
 * fixtureDir(), whose once_flag makes other threads wait for that run, so callers need no set-up
 * step.
 */
#include "token/tests/pki_fixtures.h"

#include "testing/paths.h"
#include "testing/script_fixtures.h"
#include "testing/temp_dir.h"

#include <mutex>

namespace pkitest {

const std::string &fixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        vltest::FixtureScript fixtures;
        fixtures.command = {"sh"};
        fixtures.script = vltest::sourceDir() + "/token/tests/make_pki_fixtures.sh";
        fixtures.directory = vltest::buildDir() + "/token/pki-fixtures";
        fixtures.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
        dir = vltest::makeScriptFixtures(fixtures);
    });
    return dir;
}

std::string fixtureText(const std::string &name)
{
    return vltest::readFile(fixtureDir() + "/" + name);
}

QByteArray fixture(const std::string &name)
{
    const std::string text = fixtureText(name);
    // The size is passed, so DER data containing zero bytes arrives whole.
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

}  // namespace pkitest
