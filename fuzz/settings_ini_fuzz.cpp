// settings.ini as an administrator writes it: the whole reading at start-up
// (typed keys, string lists, the skip-list array with its size key, the
// token settings), then a save of what was read. A file that reads, once
// saved, reads back to the same values: every signal with the same
// arguments, the same skip list and the same launcher.
#include "services/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

class FileSettings : public Settings {
public:
    explicit FileSettings(const QString &path) : Settings(path) {}
};

QString text(const QString &value) { return "'" + value + "'"; }
QString text(const QStringList &value) { return "[" + value.join(QChar(0x1F)) + "]"; }
QString text(bool value) { return value ? "true" : "false"; }
template <typename Number>
QString text(Number value) { return QString::number(static_cast<qlonglong>(value)); }

// Everything one reading hands out, in the order it does.
QStringList readingOf(const QString &path, bool save) {
    FileSettings settings(path);
    QStringList seen;
    auto note = [&seen](const char *name) {
        return [&seen, name](auto... values) {
            QStringList parts{name};
            ((parts << text(values)), ...);
            seen << parts.join(' ');
        };
    };
    QObject::connect(&settings, &Settings::setDbConnectionString, note("db"));
    QObject::connect(&settings, &Settings::recentlyUsedFiles, note("recent"));
    QObject::connect(&settings, &Settings::lastFirmwaresForUpdate, note("firmwaresForUpdate"));
    QObject::connect(&settings, &Settings::lastFirmwaresForInit, note("firmwaresForInit"));
    QObject::connect(&settings, &Settings::lastBusinessSystemFileName, note("businessSystems"));
    QObject::connect(&settings, &Settings::lastCrls, note("crls"));
    QObject::connect(&settings, &Settings::printerName, note("printer"));
    QObject::connect(&settings, &Settings::rawPrintEncoding, note("encoding"));
    QObject::connect(&settings, &Settings::printInRawMode, note("raw"));
    QObject::connect(&settings, &Settings::printerSettings, note("printing"));
    QObject::connect(&settings, &Settings::resetDriveTimeout, note("driveTimeout"));
    QObject::connect(&settings, &Settings::resetAllDrivesTimeout, note("allDrivesTimeout"));
    QObject::connect(&settings, &Settings::maxUnusedDevices, note("unusedDevices"));
    QObject::connect(&settings, &Settings::readSettingsFinished, note("finished"));
    QObject::connect(&settings, &Settings::setParamsetForAdminKeyPair, note("adminParamset"));
    QObject::connect(&settings, &Settings::setParamsetForUserKeyPair, note("userParamset"));
    QObject::connect(&settings, &Settings::warningPeriodDays, note("warnDays"));
    QObject::connect(&settings, &Settings::profilesCount, note("profiles"));
    QObject::connect(&settings, &Settings::resetTokensManual, note("manual"));
    QObject::connect(&settings, &Settings::cleanupStartExeKeys, note("cleanup"));
    try {
        settings.readSettings();
    } catch (const std::exception &) {
        return {};
    }
    for (const SkipListEntry &entry : settings.skipList())
        seen << "skip " + text(entry.thumbprint) + " " + text(entry.comment);
    seen << "launcher " + text(settings.deviceServiceLauncher());
    if (save)
        settings.saveSettings();
    return seen;
}

std::unique_ptr<QTemporaryDir> folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // QSettings caches what it parsed per path, so every file gets a name of its own.
    static unsigned long run = 0;
    const QString path = folder->filePath(QString("settings%1.ini").arg(run++));
    const QString saved = folder->filePath(QString("settings%1.ini").arg(run++));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    const QStringList first = readingOf(path, true);
    if (!first.isEmpty()) {
        if (!QFile::copy(path, saved)) std::abort();
        if (readingOf(saved, false) != first) __builtin_trap();
    }
    QFile::remove(path);
    QFile::remove(saved);
    return 0;
}
