#include "testing/gui/screenshots.h"
#include "testing/gui/wait.h"
#include "ui/busy_cover.h"
#include "ui/progress_indicator.h"
#include "ui/status_overlay.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Dark pixels across the capsule at the top (angle 0), two rows in from its
// rounded outer end, where its neighbours are far enough: its width.
int topCapsuleWidth(ProgressIndicator &indicator)
{
    const QImage image = indicator.grab().toImage();
    const int width = std::min(indicator.width(), indicator.height());
    const int outer = static_cast<int>((width - 1) * 0.5);
    const QPoint centre = indicator.rect().center();
    const int y = centre.y() - outer + 2;
    int dark = 0;
    for (int x = centre.x() - 4; x <= centre.x() + 4; ++x)
        if (x >= 0 && x < image.width() && qGray(image.pixel(x, y)) < 100)
            ++dark;
    return dark;
}

TEST(ProgressIndicator, SizeAndDefaults)
{
    ProgressIndicator indicator;
    EXPECT_EQ(indicator.sizeHint(), QSize(20, 20));
    EXPECT_EQ(indicator.heightForWidth(37), 37);
    EXPECT_EQ(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(indicator.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(indicator.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(indicator.property("delay").toInt(), 40);
    EXPECT_FALSE(indicator.property("displayedWhenStopped").toBool());
    EXPECT_EQ(indicator.property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_FALSE(indicator.isAnimated());
}

TEST(ProgressIndicator, NarrowIndicatorsGetWiderCapsules)
{
    struct Case {
        int size;
        int capsuleWidth;
    };
    // Up to 32 pixels the capsule is 0.35 of its length wide, from 33 on 0.23.
    for (const Case c : {Case{32, 3}, Case{33, 2}, Case{100, 7}}) {
        ProgressIndicator indicator;
        indicator.resize(c.size, c.size);
        indicator.setDisplayedWhenStopped(true);
        EXPECT_EQ(topCapsuleWidth(indicator), c.capsuleWidth) << c.size;
    }
}

TEST(ProgressIndicator, StoppedItPaintsNothingUnlessAskedAndKeepsItsAngle)
{
    ProgressIndicator indicator;
    indicator.resize(40, 40);
    const QImage blank = indicator.grab().toImage();
    indicator.setAnimationDelay(5);
    EXPECT_FALSE(indicator.isAnimated()) << "a delay set while stopped is only stored";
    EXPECT_EQ(indicator.animationDelay(), 5);

    indicator.startAnimation();
    EXPECT_TRUE(indicator.isAnimated());
    ASSERT_TRUE(guitest::waitUntil([&] { return indicator.angle() != 0; }));
    indicator.stopAnimation();
    const int stoppedAt = indicator.angle();
    EXPECT_EQ(stoppedAt % 30, 0);
    EXPECT_EQ(indicator.grab().toImage(), blank);

    indicator.setDisplayedWhenStopped(true);
    EXPECT_NE(indicator.grab().toImage(), blank);
    EXPECT_EQ(indicator.angle(), stoppedAt);
    indicator.startAnimation();
    EXPECT_EQ(indicator.angle(), 0) << "each start begins at 0";
    indicator.stopAnimation();
}

TEST(ProgressIndicator, Screenshots)
{
    for (int size : {20, 100}) {
        ProgressIndicator indicator;
        indicator.resize(size, size);
        indicator.setColor(QColor("#117788"));
        indicator.startAnimation();
        ASSERT_TRUE(guitest::waitUntil([&] { return indicator.angle() >= 90; }));
        EXPECT_FALSE(guitest::saveScreenshot(&indicator, "blocks", QString("spinner-%1px").arg(size)).isEmpty());
    }
    ProgressIndicator stopped;
    stopped.resize(100, 100);
    stopped.setDisplayedWhenStopped(true);
    EXPECT_FALSE(guitest::saveScreenshot(&stopped, "blocks", "spinner-stopped-shown").isEmpty());
}

// A page with something to blur under the overlay.
class Page : public QWidget {
public:
    Page()
    {
        resize(600, 400);
        auto *layout = new QVBoxLayout(this);
        for (int i = 0; i < 8; ++i)
            layout->addWidget(new QLabel(QString::fromUtf8("Строка содержимого страницы №%1").arg(i + 1), this));
        overlay = new StatusOverlay(this);
    }
    void showText(const QString &text)
    {
        overlay->setGeometry(rect());
        overlay->setTextTop(150);
        overlay->setText(text);
        overlay->refresh();
        overlay->show();
    }
    QLabel *band() const
    {
        for (QGraphicsItem *item : overlay->scene()->items())
            if (auto *proxy = dynamic_cast<QGraphicsProxyWidget *>(item))
                return qobject_cast<QLabel *>(proxy->widget());
        return nullptr;
    }
    StatusOverlay *overlay;
};

TEST(StatusOverlay, WrapsALongTextOnACentredBand)
{
    Page page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QString text = QString::fromUtf8(
        "Идёт форматирование токена администратора и запись сертификата. Не извлекайте токен "
        "до окончания операции: <a href=\"details\">подробнее</a>");
    page.showText(text);
    EXPECT_EQ(page.overlay->text(), text);
    EXPECT_EQ(page.overlay->styleSheet(), "* { border-style: none; }");
    EXPECT_EQ(page.overlay->scene()->sceneRect(), QRectF(0, 0, 600, 400));

    int pixmaps = 0;
    for (QGraphicsItem *item : page.overlay->scene()->items())
        if (auto *background = dynamic_cast<QGraphicsPixmapItem *>(item)) {
            ++pixmaps;
            EXPECT_EQ(background->pixmap().size(), QSize(600, 400));
            // Blurred when taken, not by an effect on every repaint.
            EXPECT_EQ(background->graphicsEffect(), nullptr);
        }
    EXPECT_EQ(pixmaps, 1);
    QLabel *band = page.band();
    ASSERT_NE(band, nullptr);
    const QRect geometry = band->geometry();
    EXPECT_EQ(geometry.top(), 150);
    EXPECT_EQ(geometry.left(), (600 - geometry.width()) / 2) << "centred";
    EXPECT_EQ(geometry.width(), 600) << "a text wrapped across the overlay gets a band as wide, no wider";
    EXPECT_GE(geometry.height(), band->heightForWidth(600)) << "the whole wrapped text";
    EXPECT_GT(geometry.height(), 2 * QFontMetrics(band->font()).height()) << "wrapped";
    EXPECT_TRUE(band->wordWrap());
    EXPECT_EQ(band->font().pointSize(), 12);
    EXPECT_TRUE(band->font().bold());

    EXPECT_FALSE(guitest::saveScreenshot(&page, "blocks", "overlay-wrapped-text-with-link").isEmpty());
}

TEST(StatusOverlay, AShortTextGetsABandATenthLarger)
{
    Page page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QString text = QString::fromUtf8("Соединяюсь с базой данных...");
    page.showText(text);
    QLabel *band = page.band();
    ASSERT_NE(band, nullptr);
    const QRect measured = QFontMetrics(band->font()).boundingRect(QRect(0, 150, 600, 250), Qt::TextWordWrap, text);
    EXPECT_EQ(band->width(), static_cast<int>(measured.width() * 1.1));
    EXPECT_EQ(band->height(), static_cast<int>(measured.height() * 1.1));
    EXPECT_EQ(band->x(), (600 - band->width()) / 2);
    EXPECT_FALSE(guitest::saveScreenshot(&page, "blocks", "overlay-short-text").isEmpty());
}

TEST(StatusOverlay, ALinkInTheTextIsReported)
{
    Page page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.showText("<a href=\"retry\">Повторить</a>");
    QSignalSpy activated(page.overlay, &StatusOverlay::linkActivated);
    QLabel *band = page.band();
    ASSERT_NE(band, nullptr);
    // The link fills the band's first line.
    const QPoint onLink(band->geometry().center().x(), band->geometry().top() + band->fontMetrics().height() / 2);
    QTest::mouseClick(page.overlay->viewport(), Qt::LeftButton, {}, page.overlay->mapFromScene(onLink));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toString(), "retry");
}

// The picture behind the band.
QPixmap background(StatusOverlay *overlay)
{
    for (QGraphicsItem *item : overlay->scene()->items())
        if (auto *picture = dynamic_cast<QGraphicsPixmapItem *>(item))
            return picture->pixmap();
    return QPixmap();
}

TEST(StatusOverlay, TheSnapshotIsShownBlurred)
{
    Page page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPixmap sharp = page.grab();
    page.overlay->setGeometry(page.rect());
    page.overlay->setTextTop(150);
    page.overlay->buildScene(sharp);
    const QImage shown = background(page.overlay).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), sharp.size());
    EXPECT_NE(shown, sharp.toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(page.overlay->pictureSize(), QSize(600, 400));
}

TEST(BusyCover, ThePageIsPhotographedOncePerCoverAndAgainAfterAResize)
{
    QWidget owner;
    owner.resize(500, 300);
    auto *layout = new QVBoxLayout(&owner);
    layout->addWidget(new QLabel(QString::fromUtf8("Содержимое страницы"), &owner));
    BusyCover cover(&owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    cover.setTurning(true);
    cover.showText(QString::fromUtf8("Подготовка"), cover.textTopBelowIndicator());
    const qint64 first = background(cover.overlay()).cacheKey();
    cover.showText(QString::fromUtf8("Токен 1: запись"), cover.textTopBelowIndicator());
    EXPECT_EQ(background(cover.overlay()).cacheKey(), first) << "a new text keeps the picture";
    EXPECT_EQ(cover.overlay()->text(), QString::fromUtf8("Токен 1: запись"));

    owner.resize(640, 360);
    cover.followResize([&] { cover.showText(cover.overlay()->text(), cover.textTopBelowIndicator()); });
    ASSERT_TRUE(guitest::waitUntil([&] { return cover.overlay()->pictureSize() == QSize(640, 360); }));
    const qint64 resized = background(cover.overlay()).cacheKey();
    EXPECT_NE(resized, first) << "a new size takes a new picture";

    cover.overlay()->hide();
    cover.showText(QString::fromUtf8("Снова"), cover.textTopBelowIndicator());
    EXPECT_NE(background(cover.overlay()).cacheKey(), resized) << "a new cover takes a new picture";
    cover.setTurning(false);
}

TEST(StatusOverlay, WithoutAParentRefreshDoesNothing)
{
    StatusOverlay overlay;
    overlay.setGeometry(0, 0, 200, 100);
    overlay.setText("x");
    overlay.refresh();
    EXPECT_TRUE(overlay.scene()->items().isEmpty());
}

}  // namespace
