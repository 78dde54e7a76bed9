#pragma once
// Shows a certificate or CRL in the system's dialog, owned by the window of
// the given widget. False when the dialog could not be shown (bad data or a
// failure of the dialog); closing it, with OK or otherwise, is no failure.
#include <QByteArray>

class QWidget;

bool showCertificateContext(QWidget *owner, const QByteArray &der);
bool showCrlContext(QWidget *owner, const QByteArray &der);
