#pragma once
// Self-deleting helpers for short visual effects. Each is created without a
// parent and deletes itself when its work ends, so callers react to its
// `destroyed` signal.
#include <QObject>
#include <QRect>

class QPropertyAnimation;
class QWidget;

// Deletes itself after the given time: a plain "wait, then go on".
class Delay : public QObject {
public:
    explicit Delay(int milliseconds);
};

// Fades the target with a new opacity effect (replacing any effect it has).
// Deletes itself when the animation stops for any reason, including the
// target being destroyed (which stops it without finishing it).
class Fader : public QObject {
public:
    Fader(QWidget *target, double startOpacity, double endOpacity, int milliseconds);

private:
    QPropertyAnimation *animation_;
};

// Moves the target from one rectangle to another, linearly; deletes itself
// when the animation stops for any reason.
class Mover : public QObject {
public:
    Mover(QWidget *target, const QRect &start, const QRect &end, int milliseconds);

private:
    QPropertyAnimation *animation_;
};
