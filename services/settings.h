#pragma once
// The workstation's configuration over settings.ini beside the program.
//
// readSettings() reads the file once at start-up and broadcasts every value
// through a signal of its own, in a fixed order, to the models and views that
// need it. The store keeps a copy of each value it may write back; the
// setters only mark the store changed, and saveSettings() writes the whole
// file when something changed. The Database group is read, never written.
#include <QMetaType>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "services/settings_keys.h"

enum RecentlyUsedFilesCategory : int {
    RecentBsFiles = 0,  // business-system list files
    RecentRootCerts = 1,
    RecentCaCerts = 2,
    RecentCrls = 3,
    RecentFirmwares = 4,
};
Q_DECLARE_METATYPE(RecentlyUsedFilesCategory)

struct SkipListEntry {
    QString thumbprint;
    QString comment;
};

class Settings : public QObject {
    Q_OBJECT
public:
    // Created on first use (QCoreApplication must exist), never destroyed.
    static Settings &instance();

    // Throws SettingsException when the file is missing, has no database
    // connection string, holds a token setting that does not fit (see
    // token/token_settings.h, which receives those values) or a key whose
    // name begins with '/', as under a header that is empty or begins with
    // one (then nothing is read); an exception from a receiver also leaves
    // here, and the remaining values are then not read.
    void readSettings();
    // Writes the file when something changed. A failed write is reported in
    // the global log and the store stays changed, so a later save retries.
    void saveSettings();

    // Appends a path unless the category already lists it (in any letter
    // case); a list keeps at most 10 of the paths the program adds.
    void addRecentlyUsedFile(RecentlyUsedFilesCategory category, const QString &path);

    // Thumbprints compare exactly. Adding a listed thumbprint changes nothing.
    void addToSkipList(const QString &thumbprint, const QString &comment);
    void removeFromSkipList(const QString &thumbprint);
    bool isInSkipList(const QString &thumbprint) const;
    // The first entry with the thumbprint, or skipList().end().
    std::vector<SkipListEntry>::const_iterator findInSkipList(const QString &thumbprint) const;
    const std::vector<SkipListEntry> &skipList() const { return skipList_; }

    // These mark the store changed only when the value differs; they emit
    // nothing. setCurrentPrintedCount may be called from a worker thread
    // (the caller serialises all printing).
    void setLastBusinessSystemFileName(const QString &fileName);
    void setLastCrls(const QStringList &files);
    void setLastFirmwaresForInit(const QStringList &files);
    void setLastFirmwaresForUpdate(const QStringList &files);
    void setPrinterName(const QString &name);
    void setProfilesCount(int count);
    void setCurrentPrintedCount(int count);

    // The elevation launcher for the device-service helper as readSettings
    // found it (surrounding blanks dropped); empty: start the helper directly.
    QString deviceServiceLauncher() const { return deviceServiceLauncher_; }

    bool isChanged() const { return dirty_; }
    QString fileName() const { return file_->fileName(); }

signals:
    void setDbConnectionString(QString connectString, QString connectOptions);
    void recentlyUsedFiles(RecentlyUsedFilesCategory group, QStringList files);
    void lastFirmwaresForUpdate(QStringList files);
    void lastFirmwaresForInit(QStringList files);
    void lastBusinessSystemFileName(QString filename);
    void lastCrls(QStringList files);
    void printerName(QString printerName);
    void rawPrintEncoding(QString encoding);
    void printInRawMode(bool useRawMode);
    // Correction enabled, current printed count, envelopes per correction,
    // correction size.
    void printerSettings(bool enablePrinterOffset, int printCount, int offsetCounter, int16_t currentOffset);
    void resetDriveTimeout(size_t timeout);      // seconds, 1 .. kMaxTimeoutSeconds
    void resetAllDrivesTimeout(size_t timeout);  // seconds, 1 .. kMaxTimeoutSeconds
    void maxUnusedDevices(size_t number);
    void readSettingsFinished();
    void setParamsetForAdminKeyPair(QString paramset);
    void setParamsetForUserKeyPair(QString paramset);
    void warningPeriodDays(int days);
    void profilesCount(int count);
    void resetTokensManual(bool manual);
    void cleanupStartExeKeys(bool cleanup);

protected:
    // The store over the given INI file; instance() uses settings.ini in the
    // program's folder.
    explicit Settings(const QString &iniFilePath);

private:
    // Every value is read through this: as the file reads once saved.
    QVariant value(const QString &key) const;
    int readInt(const settingskeys::IntKey &key);
    bool readBool(const settingskeys::BoolKey &key);
    QString readString(const settingskeys::StringKey &key);
    void refuseKeysASaveWouldRename();
    void readTokenSettings();
    void readSkipList();
    std::vector<int> skipListIndicesPresent();
    void writeSkipList();
    template <typename T>
    void keep(T &kept, const T &value);
    void openFile(const QString &iniFilePath);

    std::unique_ptr<QSettings> file_;
    std::atomic<bool> dirty_{false};

    bool cleanupStartExeKeys_ = false;
    bool manualReconnect_ = false;
    int resetAllDrivesTimeout_ = 0;
    int resetDriveTimeout_ = 0;
    int profilesCount_ = 5;
    int maxUnusedDevices_ = 0;
    int warnDays_ = 0;
    bool printingCorrection_ = false;
    bool rawPrint_ = false;
    int currentPrintedCount_ = 0;
    int envelopesPerCorrection_ = 100;
    int16_t correctionSize_ = 10;
    QString printerName_;
    QString rawEncoding_;
    QString adminParamset_;
    QString lastBusinessSystemFileName_;
    QString userParamset_;
    QString deviceServiceLauncher_;
    QStringList lastCrls_;
    QStringList lastFirmwaresForUpdate_;
    QStringList lastFirmwaresForInit_;

    std::map<RecentlyUsedFilesCategory, QStringList> recentlyUsed_;
    std::vector<SkipListEntry> skipList_;
};
