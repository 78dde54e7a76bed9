/*
 * Gives tests the generated list files by name and form. The accessors go through
 * bsListFixtureDir(), so whichever runs first makes the whole set. A list's path is that
 * directory, its name and an ending, which must match what the script writes.
 */
#include "testing/bs_list/bs_list_fixtures.h"

#include "testing/paths.h"
#include "testing/script_fixtures.h"
#include "testing/temp_dir.h"

#include <mutex>

namespace vltest {

namespace {

const char *suffix(BsListForm form)
{
    switch (form) {
    case BsListForm::Pem:
        return ".pem";
    case BsListForm::PemLf:
        return ".lf.pem";
    case BsListForm::Der:
        return ".der";
    case BsListForm::BareBase64:
        return ".b64";
    case BsListForm::DetachedPem:
        return ".detached.pem";
    }
    // Reached only by a value outside the enum; having no default lets compilers warn when a new
    // form lacks a case.
    return "";
}

QByteArray bytesOf(const std::string &path)
{
    const std::string bytes = readFile(path);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

const std::string &bsListFixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    // Concurrent first callers wait here until dir is set. If the lambda throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [] {
        FixtureScript fixtures;
        fixtures.command = {"python3"};
        fixtures.script = sourceDir() + "/testing/bs_list/make_bs_list_fixtures.py";
        fixtures.directory = buildDir() + "/testing/bs-list-fixtures";
        fixtures.env["OPENSSL_CONF"] = gostPeerOpensslConf();
        dir = makeScriptFixtures(fixtures);
    });
    return dir;
}

QString bsListPath(const std::string &list, BsListForm form)
{
    return QString::fromStdString(bsListFixtureDir() + "/" + list + suffix(form));
}

QByteArray bsListFile(const std::string &list, BsListForm form)
{
    return bytesOf(bsListPath(list, form).toStdString());
}

QByteArray bsListContent(const std::string &list)
{
    return bytesOf(bsListFixtureDir() + "/" + list + ".content");
}

QStringList bsListThumbprints(const std::string &list)
{
    // Skipping empty parts drops the one after a final newline, so "a\nb\n" gives two entries.
    return QString::fromLatin1(bytesOf(bsListFixtureDir() + "/" + list + ".thumbprints"))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString bsListSignerCertificatePath()
{
    return QString::fromStdString(bsListFixtureDir() + "/signer.pem");
}

QString bsListSignerKeyPath()
{
    return QString::fromStdString(bsListFixtureDir() + "/signer.key");
}

}  // namespace vltest
