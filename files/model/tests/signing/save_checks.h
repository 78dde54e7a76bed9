#pragma once
// Checks shared by the programs that save signed business-system lists.
#include "files/model/bs_table_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <vector>

namespace savetest {

extern const char kSaveFailure[];  // "[Ошибка сохранения списка бизнес-систем:] "

// Rows entered as the table does it: inserted, then each field edited.
// Fields in the order name, internet address, TLS server, client type.
using Row = std::array<const char *, 4>;
void enterRows(BsTableModel &model, const std::vector<Row> &rows);

// True when the bytes end in CR LF and hold no CR or LF outside a CR LF pair.
bool everyLineEndsInCrLf(const QByteArray &bytes);

// Names in the folder, sorted (a save must leave no temporary file behind).
QStringList folderEntries(const std::string &folder);

// What the global log receives from now on. Names the application after
// this process, so that the log files it writes are told apart from other
// test programs' beside the same binaries; removes them at the end.
class GlobalLogWatch {
public:
    GlobalLogWatch();
    ~GlobalLogWatch();
    GlobalLogWatch(const GlobalLogWatch &) = delete;
    GlobalLogWatch &operator=(const GlobalLogWatch &) = delete;

    // Texts (time stamp removed) of the lines appended since, that start
    // with the save-failure prefix.
    QStringList saveFailures() const;
    // True when a global log file written since holds the text.
    bool writtenFileHolds(const QString &text) const;

private:
    QStringList newLogFiles() const;

    int linesBefore_;
    QStringList filesBefore_;
};

// While it lives, `folder` takes no new file while the files in it stay
// writable: the folder is made read-only and the calling thread gives up
// the power to override file permissions that root has (a thread's own
// capability; it gets it back at the end).
class FolderWithoutNewFiles {
public:
    explicit FolderWithoutNewFiles(std::string folder);
    ~FolderWithoutNewFiles();
    FolderWithoutNewFiles(const FolderWithoutNewFiles &) = delete;
    FolderWithoutNewFiles &operator=(const FolderWithoutNewFiles &) = delete;

    // Whether a new file is refused indeed (this system may not allow it).
    bool refusesNewFiles() const;

private:
    std::string folder_;
    bool overrideDropped_ = false;
};

// Saves over an earlier list file at `path` and expects the save to fail:
// false, the earlier file byte for byte, no other file in its folder, one
// logged save-failure line starting with the prefix and `reasonStart`, held
// by a written global log file.
void expectFailedSaveKeepsEarlierFile(BsTableModel &model, const std::string &folder, const QString &reasonStart);

}  // namespace savetest
