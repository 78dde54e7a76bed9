#include "ui/status_band.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace statusband {

namespace {

constexpr int kPointSize = 12;
constexpr int kSmallestPointSize = 8;
constexpr int kColumnGap = 30;
constexpr int kColumnBandMarginX = 12;
constexpr int kColumnBandMarginY = 6;

QFont bandFont(int pointSize)
{
    QFont font;
    font.setFamilies({"Segoe UI Semibold", "Segoe UI", "Helvetica"});
    font.setPointSize(pointSize);
    font.setWeight(QFont::Bold);
    return font;
}

// The block is a tenth larger than the wrapped text in both directions.
int enlarged(int value)
{
    return static_cast<int>(value + value * 0.1);
}

QLabel *makeLabel(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    // Inside a proxy widget a label's link fires only when the label accepts
    // mouse interaction with its text; without it the press is ignored.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
    return label;
}

// The whole text on one label, wrapped, centred across the area.
std::unique_ptr<QWidget> makeBlock(const QString &text, const QFont &font, const QRect &area)
{
    const QRect textBounds = QFontMetrics(font).boundingRect(area, Qt::TextWordWrap, text);
    // A text that wraps across the whole overlay would give a band wider
    // than the overlay, its ends (and the label's longer lines) out of
    // sight: the band stays within the overlay and grows down instead.
    const int bandWidth = std::min(enlarged(textBounds.width()), area.width());

    std::unique_ptr<QLabel> label(makeLabel(text, font));
    label->setStyleSheet("* { background-color: rgba(0,0,0,50%); color: white; }");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->adjustSize();
    const int bandHeight = std::max(enlarged(textBounds.height()), label->heightForWidth(bandWidth));
    label->setGeometry(area.left() + (area.width() - bandWidth) / 2, area.top(), bandWidth, bandHeight);
    return label;
}

// The first line centred on top, the others in `columns` columns under it,
// each as many lines long as the first (the last may be shorter).
std::unique_ptr<QWidget> makeColumns(const QStringList &lines, const QFont &font, int columns)
{
    auto band = std::make_unique<QWidget>();
    band->setObjectName("statusBand");
    band->setAttribute(Qt::WA_StyledBackground);
    band->setStyleSheet("#statusBand { background-color: rgba(0,0,0,50%); }"
                        " QLabel { background: transparent; color: white; }");
    auto *grid = new QGridLayout(band.get());
    grid->setContentsMargins(kColumnBandMarginX, kColumnBandMarginY, kColumnBandMarginX, kColumnBandMarginY);
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(0);
    QLabel *caption = makeLabel(lines.first(), font);
    caption->setTextFormat(Qt::PlainText);
    grid->addWidget(caption, 0, 0, 1, columns, Qt::AlignHCenter);
    const int rows = (lines.size() - 1 + columns - 1) / columns;
    for (int column = 0; column < columns; ++column) {
        const QStringList part = lines.mid(1 + column * rows, rows);
        if (part.isEmpty())
            break;
        QLabel *label = makeLabel(part.join('\n'), font);
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(label, 1, column, Qt::AlignLeft | Qt::AlignTop);
    }
    band->adjustSize();
    return band;
}

}  // namespace

int blockHeight(const QString &text, int width)
{
    return makeBlock(text, bandFont(kPointSize), QRect(0, 0, width, 0))->height();
}

QWidget *make(const QString &text, const QRect &area)
{
    const QStringList lines = text.split('\n');
    // Lines of rich text are not lines of the text shown.
    const bool flows = lines.size() > 2 && !Qt::mightBeRichText(text);
    for (int points = kPointSize; points >= kSmallestPointSize; --points) {
        const QFont font = bandFont(points);
        std::unique_ptr<QWidget> block = makeBlock(text, font, area);
        if (block->height() <= area.height())
            return block.release();
        if (!flows)
            continue;
        for (int columns = 2; columns < lines.size(); ++columns) {
            std::unique_ptr<QWidget> band = makeColumns(lines, font, columns);
            // More columns would be wider still.
            if (band->width() > area.width())
                break;
            if (band->height() <= area.height()) {
                band->move(area.left() + (area.width() - band->width()) / 2, area.top());
                return band.release();
            }
        }
    }
    // Too much text for the area at any size: the smallest font, from the top.
    return makeBlock(text, bandFont(kSmallestPointSize), area).release();
}

QList<QLabel *> labels(QWidget *band)
{
    if (auto *label = qobject_cast<QLabel *>(band))
        return {label};
    return band->findChildren<QLabel *>();
}

}  // namespace statusband
