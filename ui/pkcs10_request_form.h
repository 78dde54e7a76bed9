#pragma once
// The modal dialog in which the operator enters the subject of the
// administrator token's certificate request before the token is formatted.
// Sixteen subject fields, each with its attribute's short name, a Russian
// description and a sample value as placeholder; only the common name is
// required. Accepted, it hands over the fields that were filled in.
#include "workflows/pkcs10_request.h"

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class Pkcs10RequestForm;
}

class Pkcs10RequestForm : public QDialog {
    Q_OBJECT
public:
    explicit Pkcs10RequestForm(QWidget *parent = nullptr);
    ~Pkcs10RequestForm() override;

    // The fields that are not empty, texts as typed (not trimmed); the
    // SNILS without its separators. Throws std::runtime_error when the
    // common name is empty.
    Pkcs10RequestMap requestFields() const;

private slots:
    void on_createRequestBtn_clicked();

private:
    const QScopedPointer<Ui::Pkcs10RequestForm> ui_;
};
