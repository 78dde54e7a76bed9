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
        const std::string script = vltest::sourceDir() + "/token/tests/make_pki_fixtures.sh";
        dir = vltest::scriptFixtureDir(
            {"pki", {"sh", script}, {script}, {{"OPENSSL_CONF", vltest::gostPeerOpensslConf()}}});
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
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

}  // namespace pkitest
