/*
 * Runs a message box built on the stack, set to plain text before exec() shows it.
 */
#include "ui/plain_message_box.h"

void showPlainMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
