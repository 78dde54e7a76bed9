#pragma once
// One statement on the accessor's connection: prepared on a fresh query,
// its values bound by name as input values, executed. A failure throws
// std::runtime_error with the failure text the operator is shown:
//
//   Не удается выполнить запрос к базе данных:\n<the statement as executed>
//   [.\nПричина: <the driver's error text>]
//
// "As executed" is the statement with every bound placeholder replaced by
// its value's text; the reason line is left out when the driver gave no
// error text (a closed connection, or a statement that ran but yielded no
// usable row).
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <map>

class SqlStatement {
public:
    SqlStatement(const QSqlDatabase &database, const QString &text);
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    SqlStatement &bind(const QString &placeholder, const QVariant &value);
    // Throws the failure text when preparing or executing fails.
    void exec();
    // exec(), but false instead of a failure when the statement failed only
    // because a row with the same unique key exists.
    bool execUnlessKeyConflict();
    // The first column of the next row; an invalid QVariant when no row is left.
    QVariant nextValue();
    QSqlQuery &query() { return query_; }

    // Throws the failure text with the given reason (none when blank).
    [[noreturn]] void fail(const QString &reason = QString()) const;
    QString textAsExecuted() const;

private:
    QSqlQuery query_;
    QString text_;
    bool prepared_ = false;
    QString prepareError_;
    std::map<QString, QVariant> values_;
};

// The failure text of a statement, as above.
QString sqlFailureText(const QString &statementAsExecuted, const QString &reason);

// `text` with each ":name" of `values` replaced by the value's text. Where
// one name begins another (":type", ":types"), the longer one wins; a
// value's text is never searched for placeholders again. Byte arrays show
// as lower-case hexadecimal.
QString statementWithValues(const QString &text, const std::map<QString, QVariant> &values);
