// The main window as an operator sees it, at its design size (1153 x 720)
// and at the size of a small screen (800 x 600): every page shows its
// controls and texts whole and nothing makes the operator scroll sideways,
// with the administrator token or without it; the profile buttons show
// which count is chosen; a run's cover shows every token's line whole; and
// a covered window costs little while it waits. The window first opens
// inside the screen's available area. Pictures of every page and state at
// both sizes go to screenshots/window.
#include "services/database_accessor.h"
#include "services/tests/database_fixture.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/test_main_options.h"
#include "testing/gui/wait.h"
#include "testing/init_run/init_process.h"
#include "testing/temp_dir.h"
#include "token/classes/token_monitor.h"
#include "ui/cert_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/main_window.h"
#include "ui/pkcs10_request_form.h"
#include "ui/progress_indicator.h"
#include "ui/status_band.h"
#include "ui/status_overlay.h"
#include "ui/switcher.h"
#include "ui/tests/workstation/page_support.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The token process loads and unloads the engine.
const bool kEngineLeft = guitest::leaveEngineToTheProgram();

vlinittest::InitProcess *const workstation = [] {
    vlinittest::InitProcessOptions options;
    options.startDeviceService = false;
    return vlinittest::installInitProcess(options);
}();

const QString kArea = QStringLiteral("window");

struct WindowSize {
    const char *name;
    QSize size;
};
const WindowSize kDesignSize{"1153x720", QSize(1153, 720)};
const WindowSize kSmallScreen{"800x600", QSize(800, 600)};

enum Page { InitPage = 0, AdminPage = 1, FirmwarePage = 2 };
const char *const kMenuButtons[] = {"menuBtnInitTokens", "menuBtnPrepareAdminToken", "menuBtnFirmwareUpdate"};
const char *const kPageNames[] = {"initialisation", "administrator", "firmware"};

QString describe(const QWidget *widget)
{
    const auto *label = qobject_cast<const QLabel *>(widget);
    const auto *button = qobject_cast<const QAbstractButton *>(widget);
    const QString text = label ? label->text() : button ? button->text() : QString();
    return widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName() + " \"" + text.left(40) +
           "\"";
}

QString geometryText(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The part of the window where `widget` can be seen: the viewport of the
// scroll area it lies in (whose vertical scrolling is fine), else the window.
QRect visibleArea(QWidget *widget, QWidget *window, bool *inScrollArea)
{
    for (QWidget *up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                continue;  // a section that opens and closes, not a scrolled view
            *inScrollArea = true;
            return QRect(area->viewport()->mapTo(window, QPoint()), area->viewport()->size());
        }
    *inScrollArea = false;
    return window->rect();
}

// The labels and buttons under `root` that an operator cannot read or reach
// whole: smaller than their text needs, or reaching out of the area where
// they can be seen (sideways; in a scrolled view the vertical direction
// scrolls).
QStringList cutControls(QWidget *root, QWidget *window)
{
    QStringList cut;
    QList<QWidget *> controls;
    for (QLabel *label : root->findChildren<QLabel *>())
        controls << label;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        controls << button;
    for (QWidget *widget : controls) {
        if (!widget->isVisible() || qobject_cast<QAbstractItemView *>(widget->parentWidget()) ||
            widget->parentWidget()->inherits("QGraphicsView"))
            continue;
        auto *label = qobject_cast<QLabel *>(widget);
        if (label && label->text().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull())
            continue;  // a colour line or an empty status
        auto *button = qobject_cast<QAbstractButton *>(widget);
        if (button && button->text().isEmpty())
            continue;  // a picture button, sized by its style or the sheet
        const QSize needed = label && label->wordWrap()
                                 ? QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()))
                                 : widget->minimumSizeHint();
        const QRect rect(widget->mapTo(window, QPoint()), widget->size());
        bool scrolled = false;
        const QRect area = visibleArea(widget, window, &scrolled);
        const bool inside = rect.left() >= area.left() && rect.right() <= area.right() &&
                            (scrolled || (rect.top() >= area.top() && rect.bottom() <= area.bottom()));
        if (widget->width() < needed.width() || widget->height() < needed.height() || !inside)
            cut << describe(widget) + " at " + geometryText(rect) + " needs " + QString::number(needed.width()) +
                       "x" + QString::number(needed.height()) + " in " + geometryText(area);
    }
    return cut;
}

// What keeps an operator from reading the cover's text: a line of `lines`
// that no label of the band shows, a label smaller than its text needs or
// reaching out of the window, a label over the turning spinner, a spinner
// out of the window.
QStringList coverFaults(QWidget *window, const QStringList &lines)
{
    QStringList faults;
    auto *overlay = window->findChild<StatusOverlay *>();
    auto *indicator = window->findChild<ProgressIndicator *>();
    if (!overlay->isVisible())
        return {"the cover is not up"};
    const QRect spinner(indicator->mapTo(window, QPoint()), indicator->size());
    if (!window->rect().contains(spinner))
        faults << "the spinner at " + geometryText(spinner);
    QStringList shown;
    for (QGraphicsItem *item : overlay->scene()->items()) {
        auto *proxy = dynamic_cast<QGraphicsProxyWidget *>(item);
        if (!proxy)
            continue;
        const QPoint bandAt = overlay->viewport()->mapTo(window, overlay->mapFromScene(proxy->scenePos()));
        for (QLabel *label : statusband::labels(proxy->widget())) {
            shown << label->text();
            const QRect rect(bandAt + label->mapTo(proxy->widget(), QPoint()), label->size());
            const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
            const QString what = "\"" + label->text().left(40) + "\" at " + geometryText(rect);
            if (label->width() < needed.width() || label->height() < needed.height())
                faults << what + " needs " + QString::number(needed.width()) + "x" + QString::number(needed.height());
            if (!window->rect().contains(rect))
                faults << what + " outside the window " + geometryText(window->rect());
            if (indicator->isAnimated() && rect.intersects(spinner))
                faults << what + " over the spinner at " + geometryText(spinner);
        }
    }
    const QString text = shown.join('\n');
    for (const QString &line : lines)
        if (!text.contains(line))
            faults << "\"" + line + "\" is not shown";
    return faults;
}

// How the indicator of a radio button looks on its parent: its area, grabbed
// from the parent (the button's own background is transparent).
QImage indicatorPicture(QRadioButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect area = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    QWidget *parent = button->parentWidget();
    return parent->grab(QRect(button->mapTo(parent, area.topLeft()), area.size())).toImage();
}

// Pixels of the picture that differ clearly from the colour.
int pixelsOtherThan(const QImage &picture, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) > 60)
                ++count;
        }
    return count;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the frames an indicator paints.
class FrameCounter : public QObject {
public:
    explicit FrameCounter(QWidget *indicator) { indicator->installEventFilter(this); }
    int frames = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++frames;
        return false;
    }
};

struct WaitingCost {
    double cpuSeconds;
    double wallSeconds;
    int frames;
};

// The main thread's CPU time while the event loop runs for `ms`.
WaitingCost costOfWaiting(QWidget *indicator, int ms)
{
    FrameCounter counter(indicator);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double before = threadCpuSeconds();
    loop.exec();
    return {threadCpuSeconds() - before, wall.elapsed() / 1000.0, counter.frames};
}

class WindowLayout : public ::testing::TestWithParam<WindowSize> {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(&TokenMonitor::instance(), &accessor);
        ASSERT_TRUE(guitest::showActive(window.get()));
        const QSize size = GetParam().size;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // A screen of the size asked for maximises the window (offscreen's
        // is 800 x 600, its frame included); on a larger one the window is
        // given that size.
        const bool maximised = (window->windowState() & Qt::WindowMaximized) && screen.size() == size;
        if (!maximised) {
            window->showNormal();
            window->resize(size);
        }
        const auto sized = [&] {
            return maximised ? window->frameGeometry().size() == size : window->size() == size;
        };
        ASSERT_TRUE(guitest::waitUntil(sized, 2000))
            << "the window takes " << window->width() << "x" << window->height() << " for " << GetParam().name;
        // Squeezed below what its layout needs, the window would cut its controls.
        const QSize needed = window->minimumSizeHint();
        ASSERT_TRUE(needed.width() <= window->width() && needed.height() <= window->height())
            << "the window needs " << needed.width() << "x" << needed.height() << " and has " << window->width()
            << "x" << window->height();
        settle();
    }
    void TearDown() override
    {
        window.reset();
        accessor.quit();
        accessor.wait();
    }
    // Lets layouts, queued signals and animations finish.
    void settle() { QTest::qWait(300); }

    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void openPage(Page page)
    {
        QTest::mouseClick(child<QAbstractButton>(kMenuButtons[page]), Qt::LeftButton);
        ASSERT_EQ(child<QStackedWidget>("views")->currentIndex(), page);
        settle();
    }
    void picture(const QString &name)
    {
        guitest::saveScreenshot(window.get(), kArea, name + "-" + GetParam().name);
    }
    bool designSize() const { return GetParam().size == kDesignSize.size; }

    dbtest::TestAccessor accessor;
    std::unique_ptr<MainWindow> window;
};

TEST_P(WindowLayout, EveryPageShowsItsControlsWholeWithoutSidewaysScrolling)
{
    auto *scrollArea = child<QScrollArea>("initTokenPageScrollArea");
    auto *modeSwitch = child<Switcher>("fullInitModeSwitcher");
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full mode" : "partial mode");
        if (modeSwitch->isOn() != full) {
            QTest::mouseClick(child<Switcher>("uiLocker"), Qt::LeftButton);  // unlocked, the mode can change
            ASSERT_TRUE(guitest::waitUntil([&] { return modeSwitch->isEnabled(); }));
            QTest::mouseClick(modeSwitch, Qt::LeftButton);
            ASSERT_TRUE(guitest::waitUntil([&] { return modeSwitch->isOn() == full; }));
            QTest::mouseClick(child<Switcher>("uiLocker"), Qt::LeftButton);
            settle();
            // The switch grows or shrinks the window to the height it keeps
            // for the screen; the operator's window keeps its size.
            if (!(window->windowState() & Qt::WindowMaximized))
                window->resize(GetParam().size);
        }
        settle();
        EXPECT_FALSE(scrollArea->horizontalScrollBar()->isVisible())
            << "the page is " << child<QWidget>("initTokenPage")->width() << " wide in a viewport of "
            << scrollArea->viewport()->width();
        const QStringList cut = cutControls(child<QWidget>("initTokenPage"), window.get()) +
                                cutControls(child<QWidget>("menu"), window.get());
        EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
        const QString name = full ? "initialisation" : "initialisation-partial";
        picture(name);
        // Scrolled to the end, the page's bottom is in sight too.
        scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
        settle();
        picture(name + "-scrolled");
        scrollArea->verticalScrollBar()->setValue(0);
        if (!full) {
            // The printer panel follows the closed section's description:
            // no empty band between (margins and spacings only).
            auto *description = child<QWidget>("fullInitDescription");
            auto *panel = child<QWidget>("mainButtonsLayout");
            const int gap = panel->mapTo(window.get(), QPoint()).y() -
                            description->mapTo(window.get(), QPoint(0, description->height())).y();
            EXPECT_LE(gap, 60) << "an empty band above the printer panel";
        }
    }

    for (const Page page : {AdminPage, FirmwarePage}) {
        openPage(page);
        QWidget *view = child<QStackedWidget>("views")->currentWidget();
        const QStringList cut = cutControls(view, window.get()) + cutControls(child<QWidget>("menu"), window.get());
        EXPECT_TRUE(cut.isEmpty()) << kPageNames[page] << ":\n" << cut.join("\n").toStdString();
        picture(kPageNames[page]);
    }
}

// The administrator token unplugged for a test's length, and plugged in
// again (and seen by the page, whose save hint goes) at its end.
class AdministratorTokenOut {
public:
    explicit AdministratorTokenOut(QLabel *saveHint) : saveHint_(saveHint)
    {
        workstation->tokens().unplug(vlinittest::kAdminBusSerial);
    }
    ~AdministratorTokenOut()
    {
        workstation->tokens().plug(vlinittest::kAdminBusSerial);
        EXPECT_TRUE(guitest::waitUntil([&] { return saveHint_->text().isEmpty(); }))
            << "the administrator token is not back";
    }

private:
    QLabel *saveHint_;
};

// Without the administrator token the business-system list cannot be
// saved, and a hint says so; the list's buttons keep their whole texts.
TEST_P(WindowLayout, TheBusinessSystemButtonsKeepTheirTextsWithoutTheAdministratorToken)
{
    auto *hint = child<QLabel>("saveReadiness");
    AdministratorTokenOut out(hint);
    ASSERT_TRUE(guitest::waitUntil([&] { return hint->text() == "Для сохранения подключите токен Администратора"; }));
    auto *scrollArea = child<QScrollArea>("initTokenPageScrollArea");
    scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
    settle();
    EXPECT_FALSE(scrollArea->horizontalScrollBar()->isVisible());
    const QStringList cut = cutControls(child<QWidget>("initTokenPage"), window.get());
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
    picture("initialisation-no-administrator-token");
    scrollArea->verticalScrollBar()->setValue(0);
}

// A run's cover: the phase's caption over one line per token. A run takes
// every connected token (fifteen at once, the others waiting their turn),
// and each token's line stays in sight, whole and clear of the spinner.
TEST_P(WindowLayout, TheCoverShowsEveryTokensLineWhole)
{
    auto *page = child<InitTokensView>("initTokenPage");
    const QString caption = "Переподключение токенов";
    const QStringList steps{"Ожидание подключения токена", "Отключение токена", "Завершено",
                            "Ожидание других токенов"};
    // Results that replace a token's step: the longest, and one of two lines.
    const QString longest = "Время ожидания подключения токена истекло. Переподключите токен вручную";
    const QString twoLines = "На устройстве недостаточно памяти\nОсвободите место и повторите операцию заново";
    emit page->processing(true);
    page->setProgressTextCaption(caption);
    QStringList lines{caption};
    int token = 0;
    for (const int count : {15, 20}) {
        SCOPED_TRACE(std::to_string(count) + " tokens");
        for (; token < count; ++token) {
            const QString serial = QStringLiteral("%1").arg(2000100 + token, 10, 10, QChar('0'));
            const QString step = token == 4 ? longest : token == 9 ? twoLines : steps[token % steps.size()];
            page->setProgressTextToken(serial, step);
            lines << QStringLiteral("Токен %1: %2").arg(serial, step).split('\n');
        }
        settle();
        const QStringList faults = coverFaults(window.get(), lines);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        picture(QStringLiteral("cover-%1-tokens").arg(count));
    }
    emit page->processing(false);
}

// The firmware page's button sits at the window's bottom beside the menu's
// refresh button, with the same margin under it.
TEST_P(WindowLayout, TheFirmwareButtonKeepsTheBottomMarginOfTheMenusButton)
{
    openPage(FirmwarePage);
    const auto marginUnder = [&](const char *name) {
        auto *widget = child<QWidget>(name);
        return window->height() - widget->mapTo(window.get(), QPoint(0, widget->height())).y();
    };
    EXPECT_GT(marginUnder("updateTokenCountButton"), 0);
    EXPECT_EQ(marginUnder("startFirmwareUpdateBtn"), marginUnder("updateTokenCountButton"));
}

// The menu's pictures lie at the buttons' left, under no letter of their
// texts (the texts are black, the pictures of the pages not shown grey).
TEST_P(WindowLayout, TheMenuPicturesKeepClearOfTheirTexts)
{
    struct Case {
        const char *button;
        const char *picture;
        Page shown;  // another page: the button shows its grey picture
    };
    const Case cases[] = {{"menuBtnPrepareAdminToken", ":/icons/admin-token.png", InitPage},
                          {"menuBtnFirmwareUpdate", ":/icons/firmware-update.png", InitPage},
                          {"menuBtnInitTokens", ":/icons/rocket.png", FirmwarePage}};
    for (const Case &c : cases) {
        openPage(c.shown);
        const QImage picture(QString::fromLatin1(c.picture));
        ASSERT_FALSE(picture.isNull()) << c.picture;
        int pictureRight = -1;
        for (int x = 0; x < picture.width(); ++x)
            for (int y = 0; y < picture.height(); ++y)
                if (qAlpha(picture.pixel(x, y)) > 0)
                    pictureRight = x;
        const QImage button = child<QWidget>(c.button)->grab().toImage();
        int textLeft = button.width();
        for (int y = 0; y < button.height(); ++y)
            for (int x = 0; x < button.width(); ++x)
                if (qGray(button.pixel(x, y)) < 80)
                    textLeft = std::min(textLeft, x);
        ASSERT_LT(textLeft, button.width()) << c.button << ": no text";
        // The picture is drawn at the button's left edge.
        EXPECT_GT(textLeft, pictureRight) << c.button << ": the picture reaches under the text";
    }
}

TEST_P(WindowLayout, EveryProfileButtonShowsWhetherItIsChosen)
{
    const QColor section("#117788");
    const char *const names[] = {"onePinBtn", "twoPinsBtn", "threePinsBtn", "fourPinsBtn", "fivePinsBtn"};
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        if (child<Switcher>("uiLocker")->isOn() != locked)
            QTest::mouseClick(child<Switcher>("uiLocker"), Qt::LeftButton);
        ASSERT_EQ(child<QRadioButton>("onePinBtn")->isEnabled(), !locked);
        QImage checked, unchecked;
        for (const char *name : names) {
            auto *button = child<QRadioButton>(name);
            const QImage indicator = indicatorPicture(button);
            ASSERT_FALSE(indicator.isNull()) << name;
            EXPECT_GT(pixelsOtherThan(indicator, section), indicator.width() * 2)
                << name << ": no indicator on the section's colour";
            (button->isChecked() ? checked : unchecked) = indicator;
        }
        ASSERT_FALSE(checked.isNull());
        ASSERT_FALSE(unchecked.isNull());
        EXPECT_NE(checked, unchecked) << "the chosen count looks like the others";
        // The chosen one has more of the sheet's white inside its ring.
        EXPECT_GT(pixelsOtherThan(checked, section), pixelsOtherThan(unchecked, section));
    }
    if (designSize())
        guitest::saveScreenshot(child<QWidget>("partialInitSection"), kArea, "profile-buttons");
}

TEST_P(WindowLayout, TheCertificateTablesShowTheirDatesAndTitlesWhole)
{
    vltest::TempDir files;
    const std::string path = files.file("root.pem");
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(workstation->adminCertificate().toUtf8());
    }
    auto *rootView = child<QTableView>("rootCertTableView");
    auto *rootModel = qobject_cast<CertTableModel *>(rootView->model());
    ASSERT_NE(rootModel, nullptr);
    rootModel->addFromFile(QString::fromStdString(path), false);
    QMetaObject::invokeMethod(child<QObject>("prepareAdminTokenPage"), "adminCertWasImported");
    auto *caView = child<QTableView>("caCertTableView");
    ASSERT_TRUE(guitest::waitUntil([&] { return rootModel->rowCount() > 0 && caView->model()->rowCount() > 0; }));
    settle();
    for (QTableView *view : {rootView, caView}) {
        const int column = CertTableModel::ExpiresColumn;
        const QString date = view->model()->index(0, column).data().toString();
        ASSERT_FALSE(date.isEmpty()) << view->objectName().toStdString();
        // What the dates need (public in the base class only).
        const int needed = static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column);
        EXPECT_GE(view->columnWidth(column), needed)
            << view->objectName().toStdString() << ": \"" << date.toStdString() << "\" is cut";
        EXPECT_GE(view->columnWidth(column), view->horizontalHeader()->sectionSizeHint(column))
            << view->objectName().toStdString() << ": the column's title is cut";
        if (designSize()) {
            const QRect dates = view->visualRect(view->model()->index(0, column));
            EXPECT_LE(dates.right(), view->viewport()->width()) << view->objectName().toStdString();
        }
        QHeaderView *header = view->horizontalHeader();
        for (int section = CertTableModel::CommonNameColumn; section < header->count(); ++section)
            EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section))
                << view->objectName().toStdString() << ": the title of column " << section << " is cut";
    }
    picture("initialisation-certificates");
}

TEST_P(WindowLayout, TheAdministratorPagesWarningLiesInsideTheWindow)
{
    // A user token beside the administrator's: two tokens (one per size, as
    // an unplugged token stays on the bus).
    workstation->createUserToken(designSize() ? "0B0E2601" : "0B0E2602");
    openPage(AdminPage);
    auto *status = child<QLabel>("requestStatus");
    ASSERT_TRUE(guitest::waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), "Отключите все токены, кроме одного");
    settle();
    const QStringList cut = cutControls(child<QWidget>("prepareAdminTokenPage"), window.get());
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
    picture("administrator-warning");
    workstation->unplugUserTokens();
}

TEST_P(WindowLayout, TheRequestFormsErrorLineLiesInsideTheForm)
{
    Pkcs10RequestForm form;  // as the administrator page opens it: no parent
    ASSERT_TRUE(guitest::showActive(&form));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (!designSize())
        EXPECT_TRUE(form.width() <= 800 && form.height() <= 600)
            << "the form takes " << form.width() << "x" << form.height();
    else
        EXPECT_TRUE(form.width() <= screen.width() && form.height() <= screen.height());
    pagesupport::retype(form.findChild<QWidget *>("commonName"), QString());
    QTest::mouseClick(form.findChild<QPushButton *>("createRequestBtn"), Qt::LeftButton);
    auto *error = form.findChild<QLabel *>("error");
    ASSERT_EQ(error->text(), "Заполните поле \"Общее имя\"");
    QTest::qWait(100);
    const QStringList cut = cutControls(&form, &form);
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
    // In sight without scrolling.
    auto *viewport = form.findChild<QScrollArea *>("scrollArea")->viewport();
    const QRect errorLine(error->mapTo(viewport, QPoint()), error->size());
    EXPECT_TRUE(viewport->rect().contains(errorLine))
        << geometryText(errorLine).toStdString() << " in " << geometryText(viewport->rect()).toStdString();
    guitest::saveScreenshot(&form, kArea, QStringLiteral("request-form-error-") + GetParam().name);
}

TEST_P(WindowLayout, TheInitialisationPagesDialogsFitTheScreen)
{
    const QSize screen = designSize() ? QGuiApplication::primaryScreen()->availableGeometry().size() : QSize(800, 600);
    QTest::mouseClick(child<Switcher>("uiLocker"), Qt::LeftButton);  // unlocked
    struct Case {
        const char *button;
        const char *picture;
    };
    // The root certificate's file dialog; the printer dialog, or the box that
    // says there is no printer.
    for (const Case c : {Case{"addRootCertBtn", "file-dialog"}, Case{"choosePrinterBtn", "printer-dialog"}}) {
        auto *button = child<QAbstractButton>(c.button);
        ASSERT_TRUE(guitest::waitUntil([&] { return button->isEnabled(); })) << c.button;
        guitest::ModalDriver driver;
        QSize shown;
        QStringList cut;
        driver.step(
            QStringLiteral("the dialog of ") + c.button, [](QWidget *w) { return qobject_cast<QDialog *>(w); },
            [](QWidget *w) { return w->isVisible(); },
            [&](QWidget *dialog) {
                QTest::qWait(100);  // laid out
                shown = dialog->frameGeometry().size();
                cut = cutControls(dialog, dialog);
                guitest::saveScreenshot(dialog, kArea, QStringLiteral("%1-%2").arg(c.picture, GetParam().name));
                qobject_cast<QDialog *>(dialog)->reject();
                return QString();
            });
        // Left of a split button's menu part.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        EXPECT_TRUE(shown.width() <= screen.width() && shown.height() <= screen.height())
            << c.picture << " takes " << shown.width() << "x" << shown.height();
        EXPECT_TRUE(cut.isEmpty()) << c.picture << ":\n" << cut.join("\n").toStdString();
    }
}

// The spinner turns over the cover, and over a result box on it, for a few
// seconds: the main thread's CPU time per frame is a small share of the
// spinner's frame time (a blur redrawn per frame took three quarters of it).
TEST_P(WindowLayout, ACoveredWindowCostsLittleWhileItWaits)
{
    if (!designSize())
        GTEST_SKIP() << "measured at the design size";
    window->showProgressIndicator(true);
    window->setProgressText(QStringLiteral("Идёт инициализация токенов"));
    auto *indicator = window->findChild<ProgressIndicator *>();
    ASSERT_TRUE(indicator->isAnimated());
    settle();
    const double frameSeconds = indicator->animationDelay() / 1000.0;

    const WaitingCost cover = costOfWaiting(indicator, 2000);
    picture("cover");
    QMessageBox box(QMessageBox::NoIcon, window->windowTitle(), QStringLiteral("Успешная инициализация"),
                    QMessageBox::Ok, window.get());
    box.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const WaitingCost withBox = costOfWaiting(indicator, 2000);
    picture("cover-result-box");
    box.close();
    window->showProgressIndicator(false);

    for (const auto &[name, cost] : {std::pair{"cover", cover}, std::pair{"result box", withBox}}) {
        std::ostringstream figures;
        figures << name << ": " << cost.cpuSeconds * 1000 << " ms of CPU in " << cost.wallSeconds << " s ("
                << 100 * cost.cpuSeconds / cost.wallSeconds << " % of a core), " << cost.frames << " frames";
        std::cout << figures.str() << std::endl;
        ASSERT_GT(cost.frames, 5) << figures.str();
        // Generous: a few percent is what it takes on an idle machine.
        EXPECT_LT(cost.cpuSeconds / cost.frames, 0.15 * frameSeconds) << figures.str();
    }
}

// The window as it first opens, on the screen the platform has: the
// offscreen platform's is smaller than the window's design size, an X
// server's under xvfb-run larger.
TEST(WindowOnTheScreen, TheFirstSizeFitsTheScreensAvailableArea)
{
    dbtest::TestAccessor accessor;
    {
        MainWindow window(&TokenMonitor::instance(), &accessor);
        ASSERT_TRUE(guitest::showActive(&window));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize design = kDesignSize.size;
        const bool designFits = design.boundedTo(available.size()) == design;
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << geometryText(window.frameGeometry()).toStdString() << " on " << geometryText(available).toStdString();
        // Maximised where the design size does not fit, and on any screen up
        // to 768 pixels high.
        const bool smallScreen = QGuiApplication::primaryScreen()->geometry().height() <= 768;
        EXPECT_EQ(bool(window.windowState() & Qt::WindowMaximized), !designFits || smallScreen);
        // Restored from maximised, or where nothing maximises it (an X
        // server without a window manager), it is as large as fits.
        window.showNormal();
        ASSERT_TRUE(guitest::waitUntil([&] { return !(window.windowState() & Qt::WindowMaximized); }));
        QTest::qWait(300);
        EXPECT_EQ(window.size(), design.boundedTo(available.size()));
        // The page scrolls down, not sideways, and cuts no control.
        auto *scrollArea = window.findChild<QScrollArea *>("initTokenPageScrollArea");
        EXPECT_FALSE(scrollArea->horizontalScrollBar()->isVisible());
        const QStringList cut = cutControls(window.findChild<QWidget *>("initTokenPage"), &window) +
                                cutControls(window.findChild<QWidget *>("menu"), &window);
        EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
        guitest::saveScreenshot(&window, kArea,
                                QStringLiteral("first-size-on-%1x%2").arg(available.width()).arg(available.height()));
    }
    accessor.quit();
    accessor.wait();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowLayout, ::testing::Values(kDesignSize, kSmallScreen),
                         [](const ::testing::TestParamInfo<WindowSize> &info) {
                             return std::string("w") + info.param.name;
                         });

}  // namespace
