#pragma once
// A modal message box whose text is shown as it is. Qt guesses rich text
// for a plain QMessageBox, so a text from an exception, the token monitor
// or the database that holds '<' would be taken for HTML.
#include <QMessageBox>
#include <QString>

// Runs the box (one OK button) and returns when it is closed.
void showPlainMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
