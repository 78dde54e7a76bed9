#pragma once
// What one operation of the administrator-token preparation ended with.
#include <QMetaType>

enum PrepareAdminTokenResult : int {
    PrepareOk = 0,
    PrepareFailed = 1,              // a PKCS#11 failure or any other failure
    PrepareRequestFileError = 2,    // the request file cannot be written
    PrepareKeyNotFound = 3,         // the certificate is not for the workstation key on the token
    PrepareBadCertificateFile = 4,  // the file is not a readable certificate
    PrepareCertificateExists = 5,   // the certificate is already on the token
    PrepareNotCaCertificate = 6,    // the certificate cannot issue certificates
    PrepareAdminTokenMissing = 7,   // the administrator token is not connected
    PrepareDatabaseError = 8,       // the database record failed
};

Q_DECLARE_METATYPE(PrepareAdminTokenResult)
