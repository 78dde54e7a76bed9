// Saving the business-system list as a signed list file.
#include "files/model/bs_table_model.h"

#include "services/action_log.h"
#include "token/classes/admin_token.h"
#include "token/classes/token_monitor.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// List files end every line with CR LF; openssl's PEM writer ends them with
// LF alone.
QByteArray withCrLfLineEnds(const QByteArray &text)
{
    QByteArray result;
    result.reserve(text.size() + text.count('\n'));
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '\n' && (i == 0 || text.at(i - 1) != '\r'))
            result.append('\r');
        result.append(text.at(i));
    }
    return result;
}

// The caller only learns "false": the reason goes to the global log, whose
// own failure must not escape either.
void logSaveFailure(const char *what) noexcept
{
    try {
        ActionLog::instance().append(QStringLiteral("[Ошибка сохранения списка бизнес-систем:] ")
                                     + QString::fromUtf8(what));
        ActionLog::instance().write();
    } catch (const std::exception &e) {
        // The line stays in the buffer; a later write takes it along.
        std::fprintf(stderr, "%s\n", e.what());
    }
}

}  // namespace

bool BsTableModel::saveAsCms(const QString &path)
{
    // The new file is written beside the old one and renamed over it only
    // when complete, so nothing that fails on the way costs the operator an
    // earlier list file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // A folder that takes no new file may hold a file that can be
        // written: it is then written in place, opened only once the
        // signature is made, so that a failed signature still leaves it as
        // it was.
        const QFileInfo existing(path);
        if (!existing.isFile() || !existing.isWritable())
            return false;
        file.setDirectWriteFallback(true);
    }
    QByteArray bytes;
    try {
        const std::shared_ptr<AdminToken> admin = TokenMonitor::instance().adminToken();
        bytes = withCrLfLineEnds(admin->signCms(toListBytes()));
    } catch (const std::exception &e) {
        logSaveFailure(e.what());
        return false;
    }
    if (!file.isOpen() && !file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
