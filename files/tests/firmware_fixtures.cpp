/*
 * Runs a Python script to make firmware images and a JSON file of expected values, then serves
 * both from the folder it returns. Each lookup goes through that folder function, so the first one
 * starts the script and no set-up call is needed.
 */
#include "files/tests/firmware_fixtures.h"

#include "testing/paths.h"
#include "testing/script_fixtures.h"
#include "testing/temp_dir.h"

#include <QJsonDocument>

#include <mutex>

namespace fwtest {

namespace {

const std::string &fixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    // If making the fixtures throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        vltest::FixtureScript fixtures;
        fixtures.command = {"python3"};
        fixtures.script = vltest::sourceDir() + "/files/tests/make_firmware_fixtures.py";
        fixtures.directory = vltest::buildDir() + "/files/firmware-fixtures";
        dir = vltest::makeScriptFixtures(fixtures);
    });
    return dir;
}

QByteArray fileBytes(const std::string &name)
{
    const std::string bytes = vltest::readFile(fixtureDir() + "/" + name);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

const QJsonObject &allExpected()
{
    // Content that is not valid JSON gives an empty object, and so an empty list of image names.
    static const QJsonObject all = QJsonDocument::fromJson(fileBytes("expected.json")).object();
    return all;
}

}  // namespace

QByteArray image(const std::string &name)
{
    return fileBytes(name + ".bin");
}

QStringList readableImages()
{
    return allExpected().keys();
}

QJsonObject expected(const QString &name)
{
    return allExpected().value(name).toObject();
}

}  // namespace fwtest
