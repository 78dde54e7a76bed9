/*
 * Builds the dialog in its constructor from a text view and an OK button. OK ends it as accepted,
 * while Escape or closing the window rejects it, which is how the caller of exec() tells them
 * apart.
 */
#include "platform/certviewer/context_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace certui {

ContextDialog::ContextDialog(const QString &title, const QString &text, QWidget *parent) : QDialog(parent)
{
    setObjectName("contextDialog");
    setWindowTitle(title);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *view = new QPlainTextEdit(text, this);
    view->setObjectName("contextText");
    view->setReadOnly(true);
    // Long lines scroll sideways, so the text keeps its own line breaks.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addWidget(buttons);
    resize(640, 520);
}

}  // namespace certui
