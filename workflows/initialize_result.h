#pragma once
// The outcome of one initialisation run, handed back to the page.
#include <QMetaType>
#include <QString>

struct InitializeResult {
    QString text;        // the run's summary, one line per token
    bool error = false;  // no user token, or some token did not finish
};

Q_DECLARE_METATYPE(InitializeResult)
