#pragma once
#include "platform/ui/GestureRecognizer.h"

#include <QList>
#include <QPointF>

namespace platform {

// A finger dragged over a view: Began once it has moved 10 points, Changed
// with every move after that, then Ended when it lifts, or Cancelled; the
// action hears each of them. It watches its view and every widget inside
// it (a web page's own input widget too), as touches on the phone reach
// the recognisers of the views they pass through. Once a pan has begun
// (and its action kept it going), the rest of its touches are the pan's
// alone: the widget that got the first one is told it lost them, so a drag
// never ends as that widget's click.
class PanGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    static constexpr double kHysteresis = 10.0;

    explicit PanGestureRecognizer(QObject* parent = nullptr);
    ~PanGestureRecognizer() override;

    // nullptr detaches it.
    void attachToView(QWidget* view);

    // Switching a recogniser off while it pans cancels the pan (the action
    // hears Cancelled); the touches left of that sequence are ignored.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // In points of the given widget; nullptr is the screen.
    QPointF locationInView(const QWidget* view) const;
    QPointF translationInView(const QWidget* view) const;
    // Points per second over the latest moves (about 30 ms of them); zero
    // when the finger has rested for a tenth of a second.
    QPointF velocityInView(const QWidget* view) const;

    void reset() override;

protected:
    void touchesBegan(const QList<Touch>& touches) override;
    void touchesMoved(const QList<Touch>& touches) override;
    void touchesEnded(const QList<Touch>& touches) override;
    void touchesCancelled(const QList<Touch>& touches) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample {
        double time;
        QPointF location;
    };
    void addSample(const QPointF& location);
    void takeOverSequence();

    bool enabled_ = true;
    bool filtering_ = false;
    // The widget the sequence's first event went to, and whether the pan
    // keeps the sequence's events from it.
    QPointer<QWidget> sequenceTarget_;
    bool touchSequence_ = false;
    bool ownsSequence_ = false;
    // In the view's points.
    QPointF start_, current_;
    QList<Sample> samples_;
    // The last event taken, to skip the copies Qt hands on to parents.
    int lastType_ = 0;
    quint64 lastTimestamp_ = 0;
    QPointF lastGlobal_;
};

} // namespace platform
