// The four table views as the pages set them up: column widths, the
// certificate and CRL dialogs on a double click, and screenshots of every
// status under the workstation's style sheet.
#include "files/tests/firmware_fixtures.h"
#include "platform/certviewer/cert_ui.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "testing/temp_dir.h"
#include "token/certificate.h"
#include "ui/table_delegates.h"
#include "ui/tests/table_fixtures.h"
#include "ui/tests/table_setup.h"
#include "ui/tests/test_settings.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using uitest::tableFixture;
using uitest::tableFixturePath;

namespace {

// The plain click comes first, as in a real double click. Both go to the viewport, because that
// widget receives an item view's mouse events and visualRect answers in its coordinates.
void doubleClick(QTableView *view, const QModelIndex &index)
{
    const QPoint centre = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
}

// Matcher for the driver steps below; it goes by object name, so a message box with another name
// does not pass for the certificate or CRL dialog.
bool isContextDialog(QWidget *widget)
{
    return widget->objectName() == "contextDialog";
}

// --- column widths ------------------------------------------------------------

// A table view's resizeEvent gets its viewport's resize events: the width
// the columns share is the viewport's.
void resizeTo(QTableView *view, int width)
{
    // Whatever the view spends outside its viewport (borders, visible headers) is added back. A
    // view 300 wide with a viewport of 270 has 30 to add, so a request for 540 resizes it to 570.
    const int frame = view->width() - view->viewport()->width();
    view->resize(width + frame, 200);
    QCoreApplication::processEvents();
    // The assertion needs a void function and ends just this helper when it fails; the calling
    // test goes on to its own checks.
    ASSERT_EQ(view->viewport()->width(), width);
}

// The status column keeps its 40 pixels and the other four divide the rest: of 540 - 40 = 500, the
// name gets 275 (55%) and the remaining three get 75 each (15%), which adds up to 500 again.
TEST(TableViews, CertificateColumnsShareTheWidthBesideTheStatus)
{
    uitest::TestSettings settings;
    CertTableModel model(settings);
    CertTableView view;
    // The view's own sharing, without the page's columns sized to their texts.
    showCertTable(&view, &model);
    // With the last section stretched, the header itself would set the width of column 4 and hide
    // the share that the view gave it.
    view.horizontalHeader()->setStretchLastSection(false);
    ASSERT_TRUE(guitest::showActive(&view));
    // Has to precede the resize, which takes this width off before sharing out the rest.
    view.setColumnWidth(0, 40);
    resizeTo(&view, 540);
    EXPECT_EQ(view.columnWidth(0), 40);
    EXPECT_EQ(view.columnWidth(1), 275);
    EXPECT_EQ(view.columnWidth(2), 75);
    EXPECT_EQ(view.columnWidth(3), 75);
    EXPECT_EQ(view.columnWidth(4), 75);

    // A second view with no model and no set-up shows the defaults that come from its construction
    // alone.
    CertTableView fresh;
    EXPECT_EQ(fresh.verticalHeader()->defaultSectionSize(), 23);
    EXPECT_EQ(fresh.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_TRUE(fresh.horizontalHeader()->stretchLastSection());
    EXPECT_FALSE(fresh.hasAutoScroll());
    EXPECT_TRUE(fresh.hasMouseTracking());
}

// Both tables have 500 pixels to share and split them into 450 and 50. The firmware table has no
// status column, so its viewport is 500 wide; the CRL table needs 540 to leave 500 beside its
// 40-pixel status.
TEST(TableViews, FirmwareAndCrlColumns)
{
    FirmawareTableModel images;
    FirmwareTableView firmwareView;
    uitest::setUpFirmwareTable(&firmwareView, &images);
    firmwareView.horizontalHeader()->setStretchLastSection(false);
    ASSERT_TRUE(guitest::showActive(&firmwareView));
    resizeTo(&firmwareView, 500);
    EXPECT_EQ(firmwareView.columnWidth(0), 450);
    EXPECT_EQ(firmwareView.columnWidth(1), 50);
    EXPECT_EQ(firmwareView.verticalHeader()->defaultSectionSize(), 23);

    CrlTableModel crls;
    CrlTableView crlView;
    uitest::setUpCrlTable(&crlView, &crls);
    crlView.horizontalHeader()->setStretchLastSection(false);
    ASSERT_TRUE(guitest::showActive(&crlView));
    crlView.setColumnWidth(0, 40);
    resizeTo(&crlView, 540);
    EXPECT_EQ(crlView.columnWidth(0), 40);
    EXPECT_EQ(crlView.columnWidth(1), 450);
    EXPECT_EQ(crlView.columnWidth(2), 50);
    EXPECT_EQ(crlView.verticalHeader()->defaultSectionSize(), 23);
}

// Compares widths with text measured in the view's own font instead of fixed pixels. The bounds
// are loose on purpose of padding: 60 letters must get more room than 50 take, and a single letter
// less than 10 take.
TEST(TableViews, BusinessSystemColumnsFitTheirContents)
{
    BsTableModel model;
    model.insertRows(0, 1);
    model.setData(model.index(0, 1), QString(60, 'W'));
    BsTableView view;
    uitest::setUpBsTable(&view, &model);
    view.resize(400, 200);
    ASSERT_TRUE(guitest::showActive(&view));
    EXPECT_GT(view.columnWidth(1), view.fontMetrics().horizontalAdvance(QString(50, 'W')));
    model.setData(model.index(0, 1), "W");
    // The shorter text is followed by an explicit request to fit the columns, and the check after
    // it relies on that call to shrink the column.
    resizeBsTableColumns(&view);
    EXPECT_LT(view.columnWidth(1), view.fontMetrics().horizontalAdvance(QString(10, 'W')));
}

// --- certificate and CRL dialogs -------------------------------------------------

class CertDialogTest : public ::testing::Test {
protected:
    // The model has its row before the table is set up, so the columns are sized to real texts.
    // The window title set here is the one the failure test expects on its warning.
    void SetUp() override
    {
        window.setWindowTitle("Ruvuzu Viredevezaziz");
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(&view);
        model.addFromFile(tableFixturePath("ca.pem"), false);
        uitest::setUpCertTable(&view, &model);
        window.resize(600, 200);
        ASSERT_TRUE(guitest::showActive(&window));
    }
    // The declaration order matters. Members are destroyed in reverse, so the view goes first and
    // leaves the window's children; were the window destroyed first, it would delete the view,
    // which is a member and not a heap object. The model likewise outlives the view, and the
    // settings outlive the model.
    uitest::TestSettings settings;
    CertTableModel model{settings};
    QWidget window;
    CertTableView view;
};

TEST_F(CertDialogTest, NameAndDateColumnsOpenTheCertificate)
{
    for (int column : {1, 2}) {
        guitest::ModalDriver driver;
        QString text;
        QWidget *owner = nullptr;
        // The step is registered before the double click, because a modal dialog runs its own
        // event loop and the click does not return until the step has closed it. What the step
        // reads is kept in locals and compared afterwards.
        driver.step("the certificate", isContextDialog, [](QWidget *) { return true; },
                    [&text, &owner](QWidget *dialog) {
                        text = dialog->findChild<QPlainTextEdit *>("contextText")->toPlainText();
                        owner = dialog->parentWidget();
                        QTest::keyClick(dialog, Qt::Key_Escape);
                        return QString();
                    });
        doubleClick(&view, model.index(0, column));
        ASSERT_TRUE(driver.waitDone()) << "no warning after a cancel: " << driver.report();
        EXPECT_EQ(text, QString::fromUtf8(tableFixture("ca.text"))) << column;
        // The dialog must belong to the top-level window and not to the view inside it.
        EXPECT_EQ(owner, &window);
    }
}

TEST_F(CertDialogTest, OtherColumnsOpenNothing)
{
    guitest::ModalDriver driver;
    driver.setGraceMs(200);
    for (int column : {0, 3, 4})
        doubleClick(&view, model.index(0, column));
    // An invalid index is passed directly, since a double click on a cell cannot produce one; it
    // must open nothing either.
    view.showCertPropertiesDlg(QModelIndex());
    EXPECT_TRUE(driver.waitDone()) << driver.report();
}

TEST_F(CertDialogTest, AFailingDialogIsReported)
{
    // Viewing takes two calls that can fail, creating the context and showing the dialog. Each
    // round makes one of them fail and expects the same warning, so the user sees no difference
    // between the two.
    for (const char *failing : {"CertCreateCertificateContext", "CryptUIDlgViewContext"}) {
        certui::failNextCall(failing, 0x80092004);
        guitest::ModalDriver driver;
        QString text;
        QString title;
        // The box is recognised by its type here, which is also what makes the static_cast in the
        // action valid.
        driver.step("the warning", [](QWidget *widget) { return qobject_cast<QMessageBox *>(widget) != nullptr; },
                    [](QWidget *) { return true; },
                    [&](QWidget *widget) {
                        auto *box = static_cast<QMessageBox *>(widget);
                        text = box->text();
                        title = box->windowTitle();
                        EXPECT_EQ(box->icon(), QMessageBox::Warning);
                        box->button(QMessageBox::Ok)->click();
                        return QString();
                    });
        doubleClick(&view, model.index(0, 1));
        ASSERT_TRUE(driver.waitDone()) << failing << ": " << driver.report();
        EXPECT_EQ(text, QString::fromUtf8("Не удаётся просмотреть сертификат"));
        EXPECT_EQ(title, "Ruvuzu Viredevezaziz");
    }
}

// Covers success and failure in one test: the status and path columns each show the CRL's text,
// then a forced failure must bring up the warning instead. The CRL is loaded from its DER form,
// while the other tests here load PEM.
TEST(CrlDialog, StatusAndPathOpenTheCrlAndFailuresAreReported)
{
    QWidget window;
    window.setWindowTitle("Ruvuzu Viredevezaziz");
    CrlTableView view(&window);
    CrlTableModel model;
    model.addFromFile(tableFixturePath("ca_crl_1.der"));
    uitest::setUpCrlTable(&view, &model);
    window.resize(600, 200);
    // The view is a plain child with no layout to size it, so it needs a size of its own besides
    // the window's.
    view.resize(600, 200);
    ASSERT_TRUE(guitest::showActive(&window));

    for (int column : {0, 1}) {
        guitest::ModalDriver driver;
        QString text;
        driver.step("the CRL", isContextDialog, [](QWidget *) { return true; }, [&text](QWidget *dialog) {
            text = dialog->findChild<QPlainTextEdit *>("contextText")->toPlainText();
            QTest::keyClick(dialog, Qt::Key_Return);
            return QString();
        });
        doubleClick(&view, model.index(0, column));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        EXPECT_EQ(text, QString::fromUtf8(tableFixture("ca_crl_1.text")));
    }

    // Armed after both successful rounds, so that the failure falls on the double click that
    // follows and not on one of theirs.
    certui::failNextCall("CertCreateCRLContext", 0x80092004);
    guitest::ModalDriver driver;
    QString warning;
    driver.answerMessageBox(QMessageBox::Ok, &warning);
    doubleClick(&view, model.index(0, 1));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(warning, QString::fromUtf8("Не удаётся просмотреть CRL-файл"));
}

// --- screenshots -----------------------------------------------------------------

// A page-like frame with the workstation's style sheet, as the main window
// sets it.
class StyledFrame : public QWidget {
public:
    StyledFrame()
    {
        QFile sheet(":/css/styles.css");
        EXPECT_TRUE(sheet.open(QIODevice::ReadOnly)) << "the style sheet is in the bundle";
        setStyleSheet(QString::fromUtf8(sheet.readAll().constData()));
        layout = new QVBoxLayout(this);
        // Qt does not paint a style sheet background for a plain QWidget subclass without this
        // attribute. The object name below lets rules that select #centralWidget apply to the
        // frame.
        setAttribute(Qt::WA_StyledBackground);
        setObjectName("centralWidget");
    }
    // The layout makes the frame the view's parent, so a view on the stack must be declared after
    // the frame and be destroyed before it.
    void add(const QString &caption, QTableView *view)
    {
        layout->addWidget(new QLabel(caption, this));
        layout->addWidget(view);
    }
    // The mouse move is sent to the native window, so the cell's centre is mapped from viewport to
    // frame coordinates. The frame must be a top-level widget that has been shown, or
    // windowHandle() has no window to give.
    void hover(QTableView *view, int row)
    {
        const QPoint pos = view->viewport()->mapTo(this, view->visualRect(view->model()->index(row, 1)).center());
        QTest::mouseMove(windowHandle(), pos);
        QCoreApplication::processEvents();
    }
    QVBoxLayout *layout;
};

TEST(TableScreenshots, CertificateTableWithEveryStatus)
{
    uitest::TestSettings settings;
    CertTableModel model(settings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    struct Row {
        const char *fixture;
        QString name;
        int status;
        bool archived;
        QString serial;
    };
    // The fixture supplies only the certificate's bytes; name, archived flag and serial are
    // overwritten below. Several rows share a fixture, and a non-empty serial also sets the second
    // argument of addCertificate.
    const std::vector<Row> rows = {
        {"ca", "Сертификат токена администратора", Valid, false, "0123456789"},
        {"ca", "Повтор сертификата токена", Valid, false, ""},
        {"ca2", "Действующий УЦ", Valid, false, ""},
        {"root", "Недействительный (не УЦ)", Invalid, false, ""},
        {"other_root", "Истекает в цепочке администратора", Expiring, false, ""},
        {"ca3", "Скоро нельзя будет использовать", Warning, false, ""},
        {"ca2", "Архивный сертификат", Valid, true, ""},
    };
    for (const Row &row : rows) {
        Certificate certificate = Certificate::fromFileData(tableFixture(std::string(row.fixture) + ".pem"));
        certificate.commonName = row.name;
        certificate.archived = row.archived;
        certificate.adminTokenSerial = row.serial;
        model.addCertificate(certificate, !row.serial.isEmpty());
    }
    // The pass checks the rows to install in order; each gets its status.
    std::vector<ValidationStatus> statuses;
    // The archived row is left out to keep answers and checks aligned, which leaves six: three
    // Valid, then Invalid, Expiring and Warning.
    for (const Row &row : rows)
        if (!row.archived)
            statuses.push_back(static_cast<ValidationStatus>(row.status));
    // The validator answers by call order because rows made from the same fixture cannot be told
    // apart by their bytes. The plain counter needs no lock, as checkAll runs on this thread. Once
    // the six answers are used up, each further call gets Valid.
    size_t next = 0;
    model.addValidator(
        [&statuses, &next](const QByteArray &) { return next < statuses.size() ? statuses[next++] : Valid; },
        "Сообщение проверки");
    model.setCheckEnabled(true);
    model.beginChecking();
    model.checkAll();
    model.endChecking();

    StyledFrame frame;
    CertTableView view;
    uitest::setUpCertTable(&view, &model);
    frame.add(QString::fromUtf8("КОРНЕВЫЕ СЕРТИФИКАТЫ"), &view);
    frame.resize(900, 300);
    ASSERT_TRUE(guitest::showActive(&frame));
    view.setColumnWidth(0, 32);
    frame.hover(&view, 2);
    EXPECT_FALSE(guitest::saveScreenshot(&frame, "blocks", "cert-table-statuses-hovered").isEmpty());
    view.setReadOnly(true);
    EXPECT_FALSE(guitest::saveScreenshot(&frame, "blocks", "cert-table-read-only").isEmpty());
    view.setReadOnly(false);

    // A new row, and the next pass under way.
    Certificate waiting = Certificate::fromFileData(tableFixture("root.pem"));
    waiting.commonName = QString::fromUtf8("Новый сертификат");
    model.addCertificate(waiting, false);
    // The pass is begun but not run until the picture is taken, so the shot shows the table in the
    // middle of checking.
    model.beginChecking();
    ASSERT_TRUE(guitest::waitUntil([&] { return true; }, 200));
    EXPECT_FALSE(guitest::saveScreenshot(&frame, "blocks", "cert-table-checking").isEmpty());
    // Finishes the pass left open for the picture. The listed answers are spent by now, so the
    // validator returns Valid for whatever it is asked.
    model.checkAll();
    model.endChecking();
}

TEST(TableScreenshots, CrlFirmwareAndBusinessSystemTables)
{
    CrlTableModel crls;
    QAbstractItemModelTester tester(&crls, QAbstractItemModelTester::FailureReportingMode::Warning);
    // Just the CRL of the foreign root is refused, so the picture has both outcomes, with the
    // refused row between two accepted ones.
    crls.setValidator([](const QByteArray &crl) { return crl != tableFixture("other_crl.pem"); },
                      QString::fromUtf8("Добавьте сертификат издателя CRL"));
    crls.setCheckEnabled(true);
    for (const char *name : {"ca_crl_1.pem", "other_crl.pem", "root_crl_a.pem"})
        crls.addFromFile(tableFixturePath(name));
    crls.beginChecking();
    crls.checkAll();
    crls.endChecking();

    vltest::TempDir dir;
    FirmawareTableModel images;
    for (const char *name : {"long", "exact", "crc_os2"}) {
        const QByteArray bytes = fwtest::image(name);
        const std::string path = dir.file(std::string("firmware_") + name + ".bin");
        // The size is passed explicitly because a binary image may contain zero bytes, at which a
        // string built from the pointer alone would end.
        vltest::writeFile(path, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        images.addFile(QString::fromStdString(path));
    }

    BsTableModel systems;
    systems.insertRows(0, 3);
    const QStringList values = {"Интернет-банк", "bank.example.ru", "tls.bank.example.ru:443", "2",
                                "Касса", "kassa.example.ru", "", "1",
                                "Платёжный шлюз", "pay.example.ru", "tls.pay.example.ru", "x"};
    // Four values fill columns 1 to 4 of a row, and column 0 is skipped. Value 5 goes to row 5 / 4
    // = 1, column 5 % 4 + 1 = 2, which puts kassa.example.ru beside its name.
    for (int i = 0; i < values.size(); ++i)
        systems.setData(systems.index(i / 4, i % 4 + 1), values[i]);

    StyledFrame frame;
    CrlTableView crlView;
    uitest::setUpCrlTable(&crlView, &crls);
    FirmwareTableView firmwareView;
    uitest::setUpFirmwareTable(&firmwareView, &images);
    BsTableView bsView;
    uitest::setUpBsTable(&bsView, &systems);
    frame.add(QString::fromUtf8("CRL"), &crlView);
    frame.add(QString::fromUtf8("ПРОШИВКИ"), &firmwareView);
    frame.add(QString::fromUtf8("БИЗНЕС-СИСТЕМЫ"), &bsView);
    frame.resize(900, 620);
    ASSERT_TRUE(guitest::showActive(&frame));
    crlView.setColumnWidth(0, 32);
    bsView.setColumnWidth(0, 32);
    frame.hover(&bsView, 0);
    EXPECT_FALSE(guitest::saveScreenshot(&frame, "blocks", "crl-firmware-bs-tables-hovered").isEmpty());
    // The casts to the common base give the list one element type; the three view classes differ,
    // so it could not be deduced otherwise.
    for (HighlightHoverRowTableView *view : {static_cast<HighlightHoverRowTableView *>(&crlView),
                                             static_cast<HighlightHoverRowTableView *>(&firmwareView),
                                             static_cast<HighlightHoverRowTableView *>(&bsView)})
        view->setReadOnly(true);
    EXPECT_FALSE(guitest::saveScreenshot(&frame, "blocks", "crl-firmware-bs-tables-read-only").isEmpty());
    crlView.setReadOnly(false);
    // As with the certificates, the pass stays open while the picture is taken and is run and
    // ended afterwards. This shot is of the CRL view alone, the one view made writable again.
    crls.beginChecking();
    ASSERT_TRUE(guitest::waitUntil([&] { return true; }, 200));
    EXPECT_FALSE(guitest::saveScreenshot(&crlView, "blocks", "crl-table-checking").isEmpty());
    crls.checkAll();
    crls.endChecking();
}

}  // namespace
