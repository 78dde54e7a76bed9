/*
 * Checks the busy indicator, the overlay with its picture and text band, and the cover that joins
 * them, by laying out real widgets and reading back their geometry, pixels and scene items. The
 * overlay draws through a graphics scene, so the helpers find the band by its proxy widget and the
 * picture by its pixmap item. An overlay gets its geometry, text top and text first, and the
 * refresh that follows fills the scene the checks read. Whatever depends on a timer or on a later
 * event is waited for before it is compared.
 */
#include "testing/gui/screenshots.h"
#include "testing/gui/wait.h"
#include "ui/busy_cover.h"
#include "ui/progress_indicator.h"
#include "ui/status_band.h"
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
#include <string>

namespace {

// Dark pixels across the capsule at the top (angle 0), two rows in from its
// rounded outer end, where its neighbours are far enough: its width.
int topCapsuleWidth(ProgressIndicator &indicator)
{
    const QImage image = indicator.grab().toImage();
    const int width = std::min(indicator.width(), indicator.height());
    // The sampled row follows from the size: at 32 pixels outer is 15 and the centre 15, at 100
    // both are 49, so y comes to 2 each time.
    const int outer = static_cast<int>((width - 1) * 0.5);
    const QPoint centre = indicator.rect().center();
    const int y = centre.y() - outer + 2;
    int dark = 0;
    // Nine columns are looked at, enough for the widest capsule expected here, 7 pixels. The grey
    // limit of 100 leaves out the paler pixels of a smoothed edge.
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
    // Read by property name and not through the getters, so the names themselves are checked too.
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
        // An indicator that was not started still stands at angle 0, so this paints a still
        // picture with the measured capsule at the top and no timer to turn it away.
        indicator.setDisplayedWhenStopped(true);
        EXPECT_EQ(topCapsuleWidth(indicator), c.capsuleWidth) << c.size;
    }
}

TEST(ProgressIndicator, StoppedItPaintsNothingUnlessAskedAndKeepsItsAngle)
{
    ProgressIndicator indicator;
    indicator.resize(40, 40);
    // Taken before any start and with display while stopped still off: the reference for an
    // indicator that paints nothing.
    const QImage blank = indicator.grab().toImage();
    indicator.setAnimationDelay(5);
    EXPECT_FALSE(indicator.isAnimated()) << "a delay set while stopped is only stored";
    EXPECT_EQ(indicator.animationDelay(), 5);

    indicator.startAnimation();
    EXPECT_TRUE(indicator.isAnimated());
    // The angle moves with the timer, so the test waits for the first step; the delay of 5 keeps
    // that short.
    ASSERT_TRUE(guitest::waitUntil([&] { return indicator.angle() != 0; }));
    indicator.stopAnimation();
    // Read after the stop, when no further step can change it. The angle moves in steps of 30,
    // which is why the remainder must be 0.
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
        // At 90 the indicator is at least three steps of 30 into its turn, so the picture differs
        // from that of a fresh start.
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
        // The page owns the overlay as its child but keeps it out of the layout, so it can lie
        // over the labels; its geometry therefore has to be set by hand.
        overlay = new StatusOverlay(this);
    }
    // Hands over the size, the top and the text before refresh, which lays the band out from them.
    void showText(const QString &text)
    {
        overlay->setGeometry(rect());
        overlay->setTextTop(150);
        overlay->setText(text);
        overlay->refresh();
        overlay->show();
    }
    // Gives null when the scene has no proxy widget, and also when the proxied widget is not
    // itself a QLabel. Callers check for null before they use the band.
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
    // The page gets its layout as the window appears, so the overlay is filled only after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QString text = QString::fromUtf8(
        "Идёт форматирование токена администратора и запись сертификата. Не извлекайте токен "
        "до окончания операции: <a href=\"details\">подробнее</a>");
    page.showText(text);
    EXPECT_EQ(page.overlay->text(), text);
    EXPECT_EQ(page.overlay->styleSheet(), "* { border-style: none; }");
    // The scene starts at (0, 0) and is as large as the overlay, so a position in the scene can be
    // read as a position in the overlay.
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
    // One or two lines would not exceed two line heights, so this fails if the text is cut instead
    // of wrapped.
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
    // Measures the text as the overlay has to: in the band's own font, in the 250 pixels left
    // under a top of 150. The results are cut to whole pixels: a measured width of 205 gives
    // 225.5, so a band of 225 placed at x = (600 - 225) / 2 = 187.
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
    // The signal carries the link's href, not the words shown for it.
    EXPECT_EQ(activated[0][0].toString(), "retry");
}

// The picture behind the band.
QPixmap background(StatusOverlay *overlay)
{
    for (QGraphicsItem *item : overlay->scene()->items())
        if (auto *picture = dynamic_cast<QGraphicsPixmapItem *>(item))
            return picture->pixmap();
    // A null pixmap means that the scene holds no picture.
    return QPixmap();
}

TEST(StatusOverlay, TheSnapshotIsShownBlurred)
{
    Page page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The picture is handed to buildScene directly, so the blurred result can be compared with a
    // source the test knows.
    const QPixmap sharp = page.grab();
    page.overlay->setGeometry(page.rect());
    page.overlay->setTextTop(150);
    page.overlay->buildScene(sharp);
    // Both images are brought to one format, because images in different formats compare as
    // unequal whatever they show. The size is asserted first for the same reason: after that only
    // the pixels can differ.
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
    // Copies of a pixmap share their cache key and a newly made one gets another, so an equal key
    // shows that the page was not photographed again.
    const qint64 first = background(cover.overlay()).cacheKey();
    cover.showText(QString::fromUtf8("Токен 1: запись"), cover.textTopBelowIndicator());
    EXPECT_EQ(background(cover.overlay()).cacheKey(), first) << "a new text keeps the picture";
    EXPECT_EQ(cover.overlay()->text(), QString::fromUtf8("Токен 1: запись"));

    owner.resize(640, 360);
    // The callback lays the current text out again for the new size. The new picture may arrive
    // only after events have run, hence the wait for its size before its key is read.
    cover.followResize([&] { cover.showText(cover.overlay()->text(), cover.textTopBelowIndicator()); });
    ASSERT_TRUE(guitest::waitUntil([&] { return cover.overlay()->pictureSize() == QSize(640, 360); }));
    const qint64 resized = background(cover.overlay()).cacheKey();
    EXPECT_NE(resized, first) << "a new size takes a new picture";

    // Hiding the overlay ends the cover. The owner keeps its size, so a new key below can come
    // only from the new cover.
    cover.overlay()->hide();
    cover.showText(QString::fromUtf8("Снова"), cover.textTopBelowIndicator());
    EXPECT_NE(background(cover.overlay()).cacheKey(), resized) << "a new cover takes a new picture";
    cover.setTurning(false);
}

// A run's text: a caption over `count` token lines.
QStringList runLines(int count, const QString &step)
{
    // The caption comes first, so a count of 20 gives 21 lines. Token numbers are filled up with
    // zeros to ten digits: i = 3 gives 0002000103.
    QStringList lines{QString::fromUtf8("Переподключение токенов")};
    for (int i = 0; i < count; ++i)
        lines << QString::fromUtf8("Токен %1: %2").arg(2000100 + i, 10, 10, QChar('0')).arg(step);
    return lines;
}

// labels and rects run in parallel, one entry each per label. The labels still belong to the
// overlay's band, so the pointers hold only until that band is replaced.
struct ShownBand {
    QList<QLabel *> labels;
    QList<QRect> rects;  // in the overlay's coordinates
    QString text;        // the labels' texts, one after the other
};

// Unlike Page::band this also copes with a band made of several labels, one for each column.
ShownBand shownBand(StatusOverlay *overlay)
{
    ShownBand shown;
    for (QGraphicsItem *item : overlay->scene()->items())
        if (auto *proxy = dynamic_cast<QGraphicsProxyWidget *>(item))
            for (QLabel *label : statusband::labels(proxy->widget())) {
                shown.labels << label;
                // The label's place within the band is added to the band's place in the scene: a
                // band at (100, 150) with a label at (400, 0) gives (500, 150).
                shown.rects << QRect(proxy->geometry().topLeft().toPoint() + label->mapTo(proxy->widget(), QPoint()),
                                     label->size());
                // The line break keeps the last line of one label from running into the first line
                // of the next.
                shown.text += label->text() + '\n';
            }
    return shown;
}

// Each label inside `area`, as large as its text needs.
void expectWholeInside(const ShownBand &shown, const QRect &area)
{
    // With no labels the loop below would check nothing and pass.
    ASSERT_FALSE(shown.labels.isEmpty());
    for (int i = 0; i < shown.labels.size(); ++i) {
        QLabel *label = shown.labels[i];
        const QRect &rect = shown.rects[i];
        const std::string what = label->text().left(30).toStdString();
        EXPECT_TRUE(area.contains(rect)) << what << " outside the area";
        // The height a wrapping label needs depends on the width it was given, so it is asked for
        // that width; a label that does not wrap has one natural size.
        const int neededHeight = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), neededHeight) << what;
        // A wrapping label may be narrower than its size hint and make up for it in lines, so
        // width is compared only for the others.
        if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << what;
        }
    }
}

// A text taller than the room under its top flows its lines into columns
// where the overlay is wide enough, else takes a smaller font; a rich text
// (whose lines are not the lines shown) only takes a smaller font. Every
// line stays inside the overlay, clear of its bottom edge.
TEST(StatusOverlay, ATallTextStaysInsideTheOverlay)
{
    struct Case {
        const char *name;
        QSize size;
        QStringList lines;
        bool rich;
        bool columns;
        bool smallerFont;
    };
    // The step's length decides whether columns fit: the short one leaves room for several across
    // 1100 pixels, the long one does not in 520.
    const QString shortStep = QString::fromUtf8("Завершено");
    const QString longStep = QString::fromUtf8("Ожидание подключения токена");
    const Case cases[] = {
        {"wide", QSize(1100, 500), runLines(20, shortStep), false, true, false},
        {"narrow", QSize(520, 660), runLines(25, longStep), false, false, true},
        {"rich", QSize(1100, 500), runLines(20, shortStep), true, false, true},
    };
    const int top = 150;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        owner.resize(c.size);
        auto *overlay = new StatusOverlay(&owner);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        QStringList lines = c.lines;
        // The tag turns the whole text into rich text. Only the local copy gets it, so the search
        // at the end still uses the plain lines of the case.
        if (c.rich)
            lines.first() = "<b>" + lines.first() + "</b>";
        overlay->setGeometry(owner.rect());
        overlay->setTextTop(top);
        overlay->setText(lines.join('\n'));
        overlay->refresh();
        overlay->show();

        const ShownBand shown = shownBand(overlay);
        // The room under the top, less the margin at the bottom: for a height of 500 that is 350
        // minus kEdgeMargin.
        const QRect area(0, top, c.size.width(), c.size.height() - statusband::kEdgeMargin - top);
        expectWholeInside(shown, area);
        // Columns show as more than one label, and a shrunken font as a point size under the usual
        // 12.
        EXPECT_EQ(shown.labels.size() > 1, c.columns);
        EXPECT_EQ(shown.labels.first()->font().pointSize() < 12, c.smallerFont);
        for (const QString &line : c.lines.mid(1))
            EXPECT_TRUE(shown.text.contains(line)) << line.toStdString();
        guitest::saveScreenshot(&owner, "blocks", QString("overlay-tall-text-%1").arg(c.name));
    }
}

// The spinner stays in the middle for a short text; a taller one takes it
// up, no higher than the edge margin, and the text stays under it.
TEST(BusyCover, ATallTextTakesTheIndicatorUp)
{
    QWidget owner;
    owner.resize(600, 500);
    BusyCover cover(&owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    cover.setTurning(true);
    // Where the indicator stands undisturbed: x = 250 and y = 200 in an owner of 600 by 500.
    const QRect centred((600 - 100) / 2, (500 - 100) / 2, 100, 100);
    const QString step = QString::fromUtf8("Завершено");
    struct Case {
        int tokens;
        bool lifted;
        bool toTheTop;
    };
    // One cover serves the four cases in turn. The last repeats the first, to show that the
    // indicator comes back down once the text is short again.
    for (const Case c : {Case{1, false, false}, Case{12, true, false}, Case{40, true, true}, Case{1, false, false}}) {
        SCOPED_TRACE(std::to_string(c.tokens) + " tokens");
        cover.showTextBelowIndicator(runLines(c.tokens, step).join('\n'));
        const QRect spinner = cover.indicator()->geometry();
        EXPECT_EQ(spinner.size(), QSize(100, 100));
        EXPECT_EQ(spinner.x(), centred.x());
        EXPECT_EQ(spinner.y() < centred.y(), c.lifted);
        // Tells a partial lift from a full one: 12 tokens raise the indicator but stop short of
        // the margin, while 40 push it right up to it.
        EXPECT_EQ(spinner.y() == statusband::kEdgeMargin, c.toTheTop);
        const ShownBand shown = shownBand(cover.overlay());
        // QRect::bottom() is the last row inside the rectangle, so the room starts one below it. A
        // centred indicator covers rows 200 to 299, which leaves rows from 300 on, 200 minus the
        // margin in height.
        const QRect underSpinner(0, spinner.bottom() + 1, 600, 500 - statusband::kEdgeMargin - spinner.bottom() - 1);
        expectWholeInside(shown, underSpinner);
    }
    cover.setTurning(false);
}

// Without a parent there is no page to picture, so the scene stays empty although a size and a
// text have been set.
TEST(StatusOverlay, WithoutAParentRefreshDoesNothing)
{
    StatusOverlay overlay;
    overlay.setGeometry(0, 0, 200, 100);
    overlay.setText("x");
    overlay.refresh();
    EXPECT_TRUE(overlay.scene()->items().isEmpty());
}

}  // namespace
