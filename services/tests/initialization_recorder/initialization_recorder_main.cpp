// One workstation recording one initialisation, for the tests that let two
// of them record at the same moment:
//
//   initialization_recorder CONNECTION_STRING TOKEN_SERIAL
//
// Connects and fetches, prints "ready", waits for a line on standard input
// (the parent's barrier), then records the token with the shared root, CA
// and two business systems and TLS and transport certificates of its own.
// Prints "recorded" and exits 0, or prints the failure and exits 1.
#include "services/database_accessor.h"
#include "services/tests/database_fixture.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: initialization_recorder CONNECTION_STRING TOKEN_SERIAL\n");
        return 2;
    }
    const QString serial = QString::fromLocal8Bit(argv[2]);
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    QObject::connect(&accessor, &DatabaseAccessor::failedToConnect, &app, [](const QString &failure) {
        std::printf("failed: %s\n", failure.toUtf8().constData());
        QCoreApplication::exit(1);
    });
    QObject::connect(&accessor, &DatabaseAccessor::failedToExecSqlQuery, &app, [](const QString &failure) {
        std::printf("failed: %s\n", failure.toUtf8().constData());
        std::fflush(stdout);
    });
    // A failed fetch ends the accessor's thread.
    QObject::connect(&accessor, &QThread::finished, &app, [] { QCoreApplication::exit(1); });
    QObject::connect(&accessor, &DatabaseAccessor::caCertifcatesFetched, &app, [&] {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
        const std::string own = serial.toStdString();
        const DatabaseAccessor::CertificateMap certificates{
            {PrimaryTlsCert, {dbtest::certificate("tls " + own)}},
            {TransportCert, {dbtest::certificate("transport " + own)}},
            {RootCert, {dbtest::certificate("root")}},
            {CaCert, {dbtest::certificate("ca")}}};
        const bool recorded = accessor.insertInitialization(
            certificates, QString(), serial, {QStringLiteral("h1")}, 3,
            {dbtest::businessSystem("alpha"), dbtest::businessSystem("beta")});
        if (recorded)
            std::printf("recorded\n");
        std::fflush(stdout);
        QCoreApplication::exit(recorded ? 0 : 1);
    });
    accessor.setDbConnectionString(QString::fromLocal8Bit(argv[1]), QString());
    accessor.start();
    const int code = app.exec();
    accessor.quit();
    accessor.wait();
    return code;
}
