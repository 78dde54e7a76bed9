#pragma once
// The file that takes the administrator token's certificate request.
//
// It is opened before the token is formatted, so that a file that cannot be
// written is found while the token still holds the workstation's key pair
// and certificate. The new request goes to a temporary file beside it, which
// replaces the earlier request only once it has been written completely:
// until then, and whenever anything fails, the earlier request stays as it
// was.
#include <QSaveFile>
#include <QString>

class RequestFile {
public:
    // Whatever is not committed is discarded on destruction.
    explicit RequestFile(const QString &path);
    RequestFile(const RequestFile &) = delete;
    RequestFile &operator=(const RequestFile &) = delete;

    // False when the file cannot be written (its folder refuses a new file,
    // its path is a folder, ...); the earlier request is untouched.
    bool open();
    // Writes the PEM text as UTF-8 through a text stream; false when the
    // stream reports a failure.
    bool write(const QString &pem);
    // Puts the written request in place of the earlier one; false when the
    // data did not reach the disk completely.
    bool commit();

    QString errorString() const { return file_.errorString(); }

private:
    QSaveFile file_;
};
