#include "services/settings.h"

#include "services/action_log.h"
#include "services/exceptions.h"
#include "services/settings_ini_codec.h"
#include "token/scope_guard.h"
#include "token/token_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <set>
#include <utility>

using namespace settingskeys;

namespace {

constexpr int kMaxRecentlyUsed = 10;

constexpr std::pair<RecentlyUsedFilesCategory, const char *> kRecentKeys[] = {
    {RecentBsFiles, kRecentBsFiles},
    {RecentRootCerts, kRecentRootCerts},
    {RecentCaCerts, kRecentCaCerts},
    {RecentCrls, kRecentCrls},
    {RecentFirmwares, kRecentFirmwares},
};

// Thumbprints compare exactly.
auto hasThumbprint(const QString &thumbprint)
{
    return [&thumbprint](const SkipListEntry &e) { return e.thumbprint == thumbprint; };
}

// A value as the file reads once saved: the save writes a lone surrogate
// that carries no byte differently (settingsIniTextAsSaved), and the program
// must not read before a save what it reads after one.
QVariant asSaved(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return settingsIniTextAsSaved(value.toString());
    case QMetaType::QStringList: {
        QStringList texts = value.toStringList();
        for (QString &text : texts)
            text = settingsIniTextAsSaved(text);
        return texts;
    }
    case QMetaType::QVariantList: {
        QVariantList values = value.toList();
        for (QVariant &element : values)
            element = asSaved(element);
        return values;
    }
    default:
        return value;
    }
}

QString defaultIniFilePath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + "settings.ini";
}

}  // namespace

Settings &Settings::instance()
{
    // A function-local static is initialised exactly once, even when several
    // threads ask first; the store is never destroyed.
    static Settings *const settings = new Settings(defaultIniFilePath());
    return *settings;
}

Settings::Settings(const QString &iniFilePath)
{
    openFile(iniFilePath);
    // Receivers in other threads get these signals queued.
    qRegisterMetaType<RecentlyUsedFilesCategory>("RecentlyUsedFilesCategory");
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<int16_t>("int16_t");
}

void Settings::openFile(const QString &iniFilePath)
{
    file_ = std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat);
    file_->setIniCodec(settingsIniCodec());
    // QSettings parses a section when a key first needs it, and finds the
    // section by the one header name sorting just below the key: with a
    // header such as [Certificate/] or [Certificate/Archive] beside
    // [Certificate], a key of [Certificate] sorting after that name is not
    // found that way, while a save parses and writes every section, so the
    // key would count only after a save. Listing every key parses every
    // section at once, with this codec, so that every lookup sees what a
    // save writes.
    file_->allKeys();
}

QVariant Settings::value(const QString &key) const
{
    return asSaved(file_->value(key));
}

int Settings::readInt(const IntKey &key)
{
    bool converts = false;
    const int number = file_->contains(key.path) ? value(key.path).toInt(&converts) : 0;
    if (!converts || number < key.min || number > key.max) {
        dirty_ = true;
        return key.fallback;
    }
    return number;
}

bool Settings::readBool(const BoolKey &key)
{
    if (!file_->contains(key.path)) {
        dirty_ = true;
        return key.fallback;
    }
    return value(key.path).toBool();
}

QString Settings::readString(const StringKey &key)
{
    if (!file_->contains(key.path)) {
        dirty_ = true;
        return QString::fromUtf8(key.fallback);
    }
    return value(key.path).toString();
}

void Settings::readSettings()
{
    if (!QFileInfo(file_->fileName()).isFile())
        throw SettingsException("Для работы программы необходим файл конфигурации settings.ini");
    refuseKeysASaveWouldRename();

    for (const auto &[category, key] : kRecentKeys)
        recentlyUsed_[category] = value(key).toStringList();

    // The signals get copies: a receiver may call a setter while they run.
    const QStringList firmwaresForUpdate = value(kLastFirmwaresForUpdate).toStringList();
    lastFirmwaresForUpdate_ = firmwaresForUpdate;
    emit lastFirmwaresForUpdate(firmwaresForUpdate);
    const QStringList firmwaresForInit = value(kLastFirmwaresForInit).toStringList();
    lastFirmwaresForInit_ = firmwaresForInit;
    emit lastFirmwaresForInit(firmwaresForInit);
    const QStringList crls = value(kLastCrls).toStringList();
    lastCrls_ = crls;
    emit lastCrls(crls);
    const QString businessSystemFileName = value(kLastBusinessSystemFileName).toString();
    lastBusinessSystemFileName_ = businessSystemFileName;
    emit lastBusinessSystemFileName(businessSystemFileName);

    for (const auto &entry : kRecentKeys) {
        const QStringList files = recentlyUsed_[entry.first];
        emit recentlyUsedFiles(entry.first, files);
    }

    profilesCount_ = readInt(kProfilesCount);
    emit profilesCount(profilesCount_);

    {
        // May hold a password: passed on to the database only, never kept,
        // logged or shown.
        const QString connectString = value(kDbConnectionString).toString();
        const QString connectOptions = value(kDbConnectOptions).toString();
        if (connectString.isEmpty())
            throw SettingsException("Добавьте в файл конфигурации строку подключения к базе данных");
        emit setDbConnectionString(connectString, connectOptions);
    }

    printerName_ = value(kPrinterName).toString();
    correctionSize_ = static_cast<int16_t>(readInt(kCorrectionSize));
    currentPrintedCount_ = readInt(kCurrentPrintedCount);
    printingCorrection_ = readBool(kEnablePrintingCorrection);
    envelopesPerCorrection_ = readInt(kEnvelopesPerCorrection);
    rawEncoding_ = readString(kRawEncoding);
    rawPrint_ = readBool(kRawPrint);
    emit printerName(printerName_);
    emit printerSettings(printingCorrection_, currentPrintedCount_, envelopesPerCorrection_, correctionSize_);
    emit printInRawMode(rawPrint_);
    emit rawPrintEncoding(rawEncoding_);

    resetAllDrivesTimeout_ = readInt(kResetAllDrivesTimeout);
    resetDriveTimeout_ = readInt(kResetDriveTimeout);
    manualReconnect_ = readBool(kManualReconnect);
    maxUnusedDevices_ = readInt(kMaxUnusedDevices);
    readTokenSettings();
    emit maxUnusedDevices(static_cast<size_t>(maxUnusedDevices_));
    emit resetAllDrivesTimeout(static_cast<size_t>(resetAllDrivesTimeout_));
    emit resetDriveTimeout(static_cast<size_t>(resetDriveTimeout_));
    emit resetTokensManual(manualReconnect_);

    adminParamset_ = readString(kAdminParamset);
    userParamset_ = readString(kUserParamset);
    emit setParamsetForAdminKeyPair(adminParamset_);
    emit setParamsetForUserKeyPair(userParamset_);

    warnDays_ = readInt(kWarnDays);
    emit warningPeriodDays(warnDays_);

    readSkipList();

    cleanupStartExeKeys_ = readBool(kCleanupStartExeKeys);
    emit cleanupStartExeKeys(cleanupStartExeKeys_);

    deviceServiceLauncher_ = value(kDeviceServiceLauncher).toString().trimmed();

    emit readSettingsFinished();
}

void Settings::refuseKeysASaveWouldRename()
{
    // A header that is empty or begins with '/' ([/Token], []) puts its keys
    // under a name beginning with '/', which no lookup reaches (QSettings
    // drops leading slashes from the names asked for). A save writes such a
    // key into [General] without its first slash, and there it counts: an
    // administrator's typo would take effect, or override a value, only
    // after the program has saved once. QSettings can neither read, keep nor
    // remove such a key, so the file is refused as it stands.
    for (const QString &key : file_->allKeys()) {
        if (key.startsWith('/'))
            throw SettingsException(
                QString("Неверный заголовок раздела или имя ключа %1 в файле конфигурации settings.ini")
                    .arg(key)
                    .toStdString());
    }
}

void Settings::readTokenSettings()
{
    // The factory PINs among these are secrets: the error names the key only.
    // They are read, never written: a missing key keeps the built-in value.
    for (const auto &entry : tokensettings::kEntries) {
        if (!file_->contains(entry.path))
            continue;
        const QString text = value(entry.path).toString();
        if (!tokensettings::set(entry.key, text.toStdString()))
            throw SettingsException(QString("Неверное значение %1 в файле конфигурации settings.ini")
                                        .arg(entry.path)
                                        .toStdString());
    }
}

// The array indices (from 0) of the skip-list elements the file holds, in
// ascending order and below the array's size. The size comes from the file
// unchecked: a size of two billion with one element must not make start-up
// walk two billion indices.
std::vector<int> Settings::skipListIndicesPresent()
{
    file_->beginGroup(kSkipListArray);
    auto endGroup = onScopeExit([this] { file_->endGroup(); });
    const int size = value("size").toInt();
    std::set<int> indices;
    for (const QString &name : file_->childGroups()) {
        bool isNumber = false;
        const int element = name.toInt(&isNumber);  // numbered from 1 in the file
        if (isNumber && element >= 1 && element <= size)
            indices.insert(element - 1);
    }
    return {indices.begin(), indices.end()};
}

void Settings::readSkipList()
{
    file_->beginGroup(kSkipListGroup);
    auto endGroup = onScopeExit([this] { file_->endGroup(); });
    const std::vector<int> present = skipListIndicesPresent();
    file_->beginReadArray(kSkipListArray);
    auto endArray = onScopeExit([this] { file_->endArray(); });
    // The later of two equal thumbprints is dropped; a set keeps that check
    // from walking the list for every element of a long one.
    QSet<QString> kept;
    for (const auto &entry : skipList_)
        kept.insert(entry.thumbprint);
    for (const int i : present) {
        file_->setArrayIndex(i);
        const QString thumbprint = value(kSkipListThumbprint).toString();
        if (thumbprint.isEmpty() || kept.contains(thumbprint))
            continue;
        kept.insert(thumbprint);
        skipList_.push_back({thumbprint, value(kSkipListComment).toString()});
        dirty_ = true;
    }
}

void Settings::writeSkipList()
{
    // Written anew: entries of a longer earlier list must not linger in the file.
    file_->remove(QString(kSkipListGroup) + "/" + kSkipListArray);
    file_->beginGroup(kSkipListGroup);
    auto endGroup = onScopeExit([this] { file_->endGroup(); });
    file_->beginWriteArray(kSkipListArray, static_cast<int>(skipList_.size()));
    auto endArray = onScopeExit([this] { file_->endArray(); });
    for (size_t i = 0; i < skipList_.size(); ++i) {
        file_->setArrayIndex(static_cast<int>(i));
        file_->setValue(kSkipListComment, skipList_[i].comment);
        file_->setValue(kSkipListThumbprint, skipList_[i].thumbprint);
    }
}

void Settings::saveSettings()
{
    if (!dirty_)
        return;
    // QSettings keeps its first error for good: start from a fresh one, or an
    // earlier failure would be reported again after a good write.
    if (file_->status() != QSettings::NoError)
        openFile(file_->fileName());

    file_->setValue(kProfilesCount.path, profilesCount_);

    for (const auto &[category, key] : kRecentKeys)
        file_->setValue(key, recentlyUsed_[category]);
    file_->setValue(kLastFirmwaresForInit, lastFirmwaresForInit_);
    file_->setValue(kLastFirmwaresForUpdate, lastFirmwaresForUpdate_);
    file_->setValue(kLastCrls, lastCrls_);
    file_->setValue(kLastBusinessSystemFileName, lastBusinessSystemFileName_);

    file_->setValue(kRawPrint.path, rawPrint_);
    file_->setValue(kRawEncoding.path, rawEncoding_);
    file_->setValue(kPrinterName, printerName_);
    file_->setValue(kEnablePrintingCorrection.path, printingCorrection_);
    file_->setValue(kEnvelopesPerCorrection.path, envelopesPerCorrection_);
    file_->setValue(kCorrectionSize.path, static_cast<int>(correctionSize_));
    file_->setValue(kCurrentPrintedCount.path, currentPrintedCount_);

    file_->setValue(kWarnDays.path, warnDays_);

    writeSkipList();

    file_->setValue(kResetDriveTimeout.path, resetDriveTimeout_);
    file_->setValue(kResetAllDrivesTimeout.path, resetAllDrivesTimeout_);
    file_->setValue(kMaxUnusedDevices.path, maxUnusedDevices_);
    file_->setValue(kManualReconnect.path, manualReconnect_);

    file_->setValue(kAdminParamset.path, adminParamset_);
    file_->setValue(kUserParamset.path, userParamset_);

    file_->setValue(kCleanupStartExeKeys.path, cleanupStartExeKeys_);

    dirty_ = false;
    file_->sync();
    if (file_->status() != QSettings::NoError) {
        // Keep the changes marked, so that the next save writes them again.
        dirty_ = true;
        ActionLog::instance().append("Не удалось сохранить настройки в файл " +
                                     QDir::toNativeSeparators(file_->fileName()));
    }
}

void Settings::addRecentlyUsedFile(RecentlyUsedFilesCategory category, const QString &path)
{
    QStringList &files = recentlyUsed_[category];
    if (files.contains(path, Qt::CaseInsensitive))
        return;
    dirty_ = true;
    if (files.size() >= kMaxRecentlyUsed)
        files.removeFirst();
    files.append(path);
    const QStringList copy = files;
    emit recentlyUsedFiles(category, copy);
}

void Settings::addToSkipList(const QString &thumbprint, const QString &comment)
{
    if (isInSkipList(thumbprint))
        return;
    skipList_.push_back({thumbprint, comment});
    dirty_ = true;
}

void Settings::removeFromSkipList(const QString &thumbprint)
{
    const auto removed = std::remove_if(skipList_.begin(), skipList_.end(), hasThumbprint(thumbprint));
    if (removed == skipList_.end())
        return;
    skipList_.erase(removed, skipList_.end());
    dirty_ = true;
}

bool Settings::isInSkipList(const QString &thumbprint) const
{
    return findInSkipList(thumbprint) != skipList_.end();
}

std::vector<SkipListEntry>::const_iterator Settings::findInSkipList(const QString &thumbprint) const
{
    return std::find_if(skipList_.begin(), skipList_.end(), hasThumbprint(thumbprint));
}

template <typename T>
void Settings::keep(T &kept, const T &value)
{
    if (kept == value)
        return;
    kept = value;
    dirty_ = true;
}

void Settings::setLastBusinessSystemFileName(const QString &fileName) { keep(lastBusinessSystemFileName_, fileName); }
void Settings::setLastCrls(const QStringList &files) { keep(lastCrls_, files); }
void Settings::setLastFirmwaresForInit(const QStringList &files) { keep(lastFirmwaresForInit_, files); }
void Settings::setLastFirmwaresForUpdate(const QStringList &files) { keep(lastFirmwaresForUpdate_, files); }
void Settings::setPrinterName(const QString &name) { keep(printerName_, name); }
void Settings::setProfilesCount(int count) { keep(profilesCount_, count); }
void Settings::setCurrentPrintedCount(int count) { keep(currentPrintedCount_, count); }
