#include "services/action_log_file.h"

#include "services/operation_markers.h"
#include "vl_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSysInfo>

#include <mutex>
#include <stdexcept>

namespace {

// The localized name of the user's interface language, "русский (Россия)"
// say; empty when the system names none (the C locale).
QString interfaceLanguageName()
{
    const QLocale ui(QLocale::system().uiLanguages().value(0));
    const QString language = ui.nativeLanguageName();
    const QString country = ui.nativeCountryName();
    if (language.isEmpty() || country.isEmpty())
        return language;
    return QStringLiteral("%1 (%2)").arg(language, country);
}

QString bitness()
{
    return QString::number(QSysInfo::WordSize);
}

}  // namespace

QString actionLogApplicationDir()
{
    static std::mutex asking;
    std::lock_guard<std::mutex> lock(asking);
    return QCoreApplication::applicationDirPath();
}

QString ensureActionLogFolder(const QString &appDir)
{
    const QString folder = appDir + QDir::separator() + QStringLiteral("logs");
    if (QDir(folder).exists())
        return folder;
    // Without an application object the directory is unknown (empty); never
    // fall back to a "logs" folder at the file-system root. Another log may
    // create the folder at the same moment: it existing afterwards is success.
    if (appDir.isEmpty() || (!QDir(appDir).mkdir(QStringLiteral("logs")) && !QDir(folder).exists()))
        throw std::runtime_error(
            (QStringLiteral("Невозможно создать подпапку с журналами действий по пути:") + folder).toUtf8().toStdString());
    return folder;
}

QString actionLogFileName(const QString &appName, const QDateTime &when, const QString &suffix)
{
    // Milliseconds without leading zeros; Qt's "z" pads them in some versions.
    QString name = QStringLiteral("Лог ") + appName + QStringLiteral(" от ")
                   + when.toString(QStringLiteral("d-M-yy H.m.s.")) + QString::number(when.time().msec());
    if (!suffix.isEmpty())
        name += QLatin1Char('_') + suffix;
    return name + QStringLiteral(".log");
}

QString actionLogSystemLine()
{
    // Multi-argument arg(): a '%' inside a name is not taken for a placeholder.
    return QStringLiteral("%1 %2 %3-бита").arg(QSysInfo::prettyProductName(), interfaceLanguageName(), bitness());
}

QByteArray actionLogFileContent(const QDateTime &when, const QStringList &entries)
{
    const QString rule(46, QLatin1Char('~'));
    QString text = rule + when.toString(Qt::TextDate) + rule + QLatin1Char('\n');
    text += actionLogSystemLine() + QLatin1Char('\n');
    text += QStringLiteral("Создано в Ruvuzu Viredevezaziz версии ") + QStringLiteral(VL_VERSION_ID) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    for (const QString &entry : entries) {
        if (isOperationMarker(entry))
            continue;
        text += entry + QLatin1Char('\n');
    }
    // The file's line ends are CR LF, also for breaks inside an entry.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
}
