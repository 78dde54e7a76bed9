/*
 * Message box whose text is composed from a count that the caller's function supplies.
 */
#include "ui/reconnect_message_box.h"

ReconnectMessageBox::ReconnectMessageBox(std::function<int()> connectedTokenCount, QWidget *parent)
    : QMessageBox(parent), connectedTokenCount_(std::move(connectedTokenCount))
{
    setObjectName("ReconnectMessageBox");
    setTextFormat(Qt::PlainText);
    setStandardButtons(QMessageBox::Ok);
    if (parent)
        setWindowTitle(parent->windowTitle());
    // Fills in the text before the box is first shown; the function must be callable by now, since
    // calling an empty std::function throws.
    update();
}

void ReconnectMessageBox::update()
{
    setText(tr("Последовательно отключите все токены, затем по одному подключите их обратно.\n"
               "Количество подключенных токенов: ") +
            QString::number(connectedTokenCount_()));
}
