#pragma once
// The busy cover of a window or page: a progress indicator, 100 x 100 in
// the owner's middle, and a status overlay over the whole owner. The
// indicator is lowered when idle, never hidden; it is hidden only while the
// overlay takes its snapshot, so that the snapshot does not show it.
#include <QString>

#include <functional>

class ProgressIndicator;
class QWidget;
class StatusOverlay;

class BusyCover {
public:
    // The indicator (lowered) and the overlay (hidden) become children of
    // the owner.
    explicit BusyCover(QWidget *owner);

    ProgressIndicator *indicator() const { return indicator_; }
    StatusOverlay *overlay() const { return overlay_; }

    // Raised and turning, or stopped and lowered.
    void setTurning(bool turning);
    // The overlay over the whole owner, with the text at `top`. The page is
    // photographed when the cover goes up and again only after the owner's
    // size changed; a new text on a cover that is up reuses the picture.
    void showText(const QString &text, int top);
    // The overlay with the text 10 pixels below the indicator. A text taller
    // than the room under the indicator in its usual place takes the
    // indicator up with it, as far as the owner's top allows; what is still
    // too tall the band flows into columns.
    void showTextBelowIndicator(const QString &text);
    // 10 pixels below the indicator's bottom edge.
    int textTopBelowIndicator() const;
    // The indicator back in the owner's middle.
    void centreIndicator();
    // After the owner was resized: the indicator centred at once, and, when
    // the overlay is up, `reshow` called from the event loop to show its
    // text again. Not at once: a resize can arrive while a text is being
    // shown (taking the snapshot sends the owner's pending resize), and the
    // text shown then would have the old size.
    void followResize(const std::function<void()> &reshow);

private:
    QWidget *owner_;
    ProgressIndicator *indicator_;
    StatusOverlay *overlay_;
    bool showing_ = false;  // inside showText
};
