#pragma once
// The band of a status overlay: the text in white on a dark translucent
// band, centred across the overlay from the top of its text area.
//
// A run's text is a caption over one line per token, and a run takes every
// connected token, so the text can be taller than the room under the
// spinner. A band that would reach past its area's bottom flows the lines
// after the first into columns under it (read down, then across); only when
// columns do not fit the overlay's width either does it take a smaller
// font. Every line stays inside the overlay as long as the smallest font
// can hold them.
#include <QList>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace statusband {

// What the band keeps clear of the overlay's bottom edge.
constexpr int kEdgeMargin = 10;

// The height of the text as one centred, wrapped block at the band's usual
// font, across an overlay `width` wide.
int blockHeight(const QString &text, int width);

// A band without a parent, its geometry set (in the overlay's coordinates)
// to lie inside `area`, which spans the overlay's width from the text's top.
QWidget *make(const QString &text, const QRect &area);

// The labels that show the band's text: the band itself or its children.
QList<QLabel *> labels(QWidget *band);

}  // namespace statusband
