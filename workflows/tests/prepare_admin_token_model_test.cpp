// The administrator-token preparation model without tokens: its wiring, the
// page's refusals and the paths of its operations that end before a token
// is reached.
#include "services/action_log.h"
#include "services/operation_markers.h"
#include "services/settings.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/qt_print.h"
#include "testing/temp_dir.h"
#include "token/token_settings.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/log_texts.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using namespace workflowstest;

namespace {

class PrepareAdminTokenModelTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// A page stand-in whose importCertificate signal is missing.
class PageWithoutImport : public QObject {
    Q_OBJECT
signals:
    void startFormatAndRequestGen(Pkcs10RequestMap items);
};

TEST_F(PrepareAdminTokenModelTest, RefusesAViewWithoutThePageSignals)
{
    QObject plain;
    EXPECT_THROW(PrepareAdminTokenModel{&plain}, std::logic_error);
    PageWithoutImport partial;
    EXPECT_THROW(PrepareAdminTokenModel{&partial}, std::logic_error);
}

TEST_F(PrepareAdminTokenModelTest, TakesTheParamsetFromTheSettingsAndIsAChildOfItsView)
{
    AdminTokenViewStandIn view;
    auto *model = new PrepareAdminTokenModel(&view);
    EXPECT_EQ(model->parent(), &view);
    emit Settings::instance().setParamsetForAdminKeyPair("XA");
    EXPECT_EQ(model->adminParamset(), "XA");
}

TEST_F(PrepareAdminTokenModelTest, TheRequestFileLiesBesideTheProgram)
{
    EXPECT_EQ(PrepareAdminTokenModel::requestFilePath(),
              QCoreApplication::applicationDirPath() + QDir::separator() + "ruvevInitCerRequest.pem");
}

// Without any token the page is told to connect one, and without an
// administrator token the import is refused; neither starts a worker.
TEST_F(PrepareAdminTokenModelTest, RefusesWithoutTokensAndStartsNoWorker)
{
    AdminTokenViewStandIn view;
    auto *model = new PrepareAdminTokenModel(&view);
    view.attach(*model);
    emit Settings::instance().setParamsetForAdminKeyPair("A");
    const QStringList logBefore = ActionLog::instance().lines();
    emit view.startFormatAndRequestGen({{CommonName, "АРМ"}});
    emit view.importCertificate("/nonexistent/certificate.pem");
    QCoreApplication::processEvents();
    EXPECT_EQ(view.formatResults, (std::vector<TextAndSuccess>{{"Подключите токен", false}}));
    EXPECT_EQ(view.importResults,
              (std::vector<TextAndSuccess>{{"Не удаётся обнаружить токен Администратора", false}}));
    EXPECT_TRUE(view.indicator.empty());
    EXPECT_TRUE(view.progressTexts.empty());
    EXPECT_EQ(ActionLog::instance().lines(), logBefore);
}

// Each import that ends before the token: the result, and the operation in
// the global log with its step line; a failure ends it with an error line
// and without the end line, a certificate that cannot issue ends it with
// the end line and no error line.
TEST_F(PrepareAdminTokenModelTest, ImportsThatEndBeforeTheToken)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("text.pem"), "not a certificate\n");
    vltest::writeFile(dir.file("garbage.der"), std::string("\x30\x82\x01\x00garbage", 12));
    vltest::writeFile(dir.file("empty.pem"), "");
    const std::string missing = dir.file("missing.pem");
    const std::string selfSigned = dir.file("root.pem");
    const vltest::ProcessResult made = vltest::runOpenssl(
        vltest::gostPeerOpensslConf(),
        {"req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
         dir.file("root.key"), "-subj", "/CN=Self-signed root", "-days", "30", "-out", selfSigned});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    struct Case {
        std::string file;
        PrepareAdminTokenResult result;
        QString errorLine;  // empty: none, and the end line instead
    };
    const std::vector<Case> cases = {
        {dir.file("text.pem"), PrepareBadCertificateFile, "[Ошибка] PEM_read_bio_X509 failed: "},
        {dir.file("garbage.der"), PrepareBadCertificateFile, "[Ошибка] "},
        {dir.file("empty.pem"), PrepareFailed, "[Ошибка] getEncoding failed: no data"},
        {missing, PrepareFailed, QString::fromStdString("[Ошибка] Не удалось прочитать сертификат: " + missing)},
        // A root signs itself: it is not the CA certificate of a workstation.
        {selfSigned, PrepareNotCaCertificate, QString()},
    };
    AdminTokenViewStandIn view;
    auto *model = new PrepareAdminTokenModel(&view);
    view.attach(*model);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(model->importCertificate(QString::fromStdString(c.file)), c.result);
        const QStringList texts = lastOperationTexts(ActionLog::instance());
        ASSERT_GE(texts.size(), 4);
        EXPECT_EQ(texts[0], kOperationStartMarker);
        EXPECT_EQ(texts[1], "СТАРТ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА");
        EXPECT_EQ(texts[2], "Импорт сертификата...");
        if (c.errorLine.isEmpty()) {
            EXPECT_EQ(texts.mid(3), QStringList({"КОНЕЦ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА",
                                                 kOperationEndMarker}));
        } else {
            ASSERT_EQ(texts.size(), 5);
            EXPECT_TRUE(texts[3].startsWith(c.errorLine)) << texts[3].toStdString();
            EXPECT_EQ(texts[4], kOperationEndMarker);
        }
    }
    EXPECT_EQ(view.progressTexts, std::vector<QString>(cases.size(), "Импорт сертификата"));
}

// What would refuse the request once the token is formatted is found before
// the token is looked for: the operation ends at once. A request file that
// cannot be written ends it with its end line; without the CA's host no
// request can name its CRL distribution point.
TEST_F(PrepareAdminTokenModelTest, WhatWouldRefuseTheRequestEndsItBeforeTheToken)
{
    const QString path = PrepareAdminTokenModel::requestFilePath();
    ASSERT_FALSE(QFileInfo::exists(path));
    struct Case {
        std::string caHost;
        bool requestPathIsAFolder;
        PrepareAdminTokenResult result;
        QString lastLine;
    };
    const std::vector<Case> cases = {
        {"ca.bank.test", true, PrepareRequestFileError,
         "КОНЕЦ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА"},
        {"", false, PrepareFailed,
         "[Ошибка] Не задан адрес удостоверяющего центра Certificate/CaHost в файле конфигурации settings.ini"},
    };
    AdminTokenViewStandIn view;
    auto *model = new PrepareAdminTokenModel(&view);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caHost);
        ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, c.caHost));
        ASSERT_TRUE(!c.requestPathIsAFolder || QDir().mkdir(path));
        const PrepareAdminTokenResult result = model->formatAndRequestCert("0000000001", {{CommonName, "АРМ"}});
        QDir().rmdir(path);
        tokensettings::reset();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(lastOperationTexts(ActionLog::instance()),
                  QStringList({kOperationStartMarker,
                               "СТАРТ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА", c.lastLine,
                               kOperationEndMarker}));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_TRUE(view.progressTexts.empty());
}

}  // namespace

#include "prepare_admin_token_model_test.moc"
