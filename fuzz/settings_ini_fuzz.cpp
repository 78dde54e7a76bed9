// settings.ini as an administrator writes it: the whole reading at start-up
// (typed keys, string lists, the skip-list array with its size key, the
// token settings), then a save of what was read.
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

std::unique_ptr<QTemporaryDir> folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // QSettings caches what it parsed per path, so every input gets a file of its own.
    static unsigned long run = 0;
    const QString path = folder->filePath(QString("settings%1.ini").arg(run++));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    {
        FileSettings settings(path);
        try {
            settings.readSettings();
            settings.saveSettings();
        } catch (const std::exception &) {
        }
    }
    QFile::remove(path);
    return 0;
}
