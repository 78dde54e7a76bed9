#include "services/sql_statement.h"

#include "services/odbc_diagnostics.h"

#include <QSqlError>

#include <stdexcept>

namespace {

QString valueText(const QVariant &value)
{
    // Public keys are bound as bytes; their raw text would be unreadable.
    if (value.type() == QVariant::ByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    return value.toString();
}

}  // namespace

QString sqlFailureText(const QString &statementAsExecuted, const QString &reason)
{
    QString text = QStringLiteral("Не удается выполнить запрос к базе данных:\n") + statementAsExecuted;
    if (!reason.trimmed().isEmpty())
        text += QStringLiteral(".\nПричина: ") + reason;
    return text;
}

QString statementWithValues(const QString &text, const std::map<QString, QVariant> &values)
{
    QString result;
    result.reserve(text.size());
    int at = 0;
    while (at < text.size()) {
        // The longest name that starts here: names sorted in ascending order,
        // so walk them backwards.
        auto match = values.crend();
        for (auto it = values.crbegin(); it != values.crend(); ++it) {
            if (!it->first.isEmpty() && text.midRef(at).startsWith(it->first)) {
                match = it;
                break;
            }
        }
        if (match == values.crend()) {
            result += text.at(at++);
            continue;
        }
        result += valueText(match->second);
        at += match->first.size();
    }
    return result;
}

SqlStatement::SqlStatement(const QSqlDatabase &database, const QString &text) : query_(database), text_(text)
{
    query_.setForwardOnly(true);
    prepared_ = query_.prepare(text_);
    // Some drivers (SQLite's) check the statement here, and executing it
    // afterwards only reports a function sequence error: keep this reason.
    if (!prepared_)
        prepareError_ = query_.lastError().text();
}

SqlStatement &SqlStatement::bind(const QString &placeholder, const QVariant &value)
{
    values_[placeholder] = value;
    if (prepared_)
        query_.bindValue(placeholder, value, QSql::In);
    return *this;
}

void SqlStatement::exec()
{
    if (!prepared_)
        fail(prepareError_);
    if (!query_.exec())
        fail(query_.lastError().text());
}

bool SqlStatement::execUnlessKeyConflict()
{
    if (!prepared_)
        fail(prepareError_);
    if (query_.exec())
        return true;
    if (isUniqueKeyViolation(odbcStatementDiagnostics(query_)))
        return false;
    fail(query_.lastError().text());
}

QVariant SqlStatement::nextValue()
{
    return query_.next() ? query_.value(0) : QVariant();
}

void SqlStatement::fail(const QString &reason) const
{
    throw std::runtime_error(sqlFailureText(textAsExecuted(), reason).toStdString());
}

QString SqlStatement::textAsExecuted() const
{
    return statementWithValues(text_, values_);
}
