#pragma once
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform {

// One finger of a touch sequence, in the recogniser's view coordinates.
struct Touch {
    QPointF location;
    QPointF previousLocation;
};

// A discrete gesture recogniser as the phone platform had them: touches go
// in while it is possible; a subclass moves it to recognised (Ended) or
// failed. When the sequence ends it reports a recognition through its
// action and goes back to possible (reset()).
class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum State { Possible = 0, Began = 1, Changed = 2, Ended = 3, Recognized = Ended, Cancelled = 4, Failed = 5 };

    explicit GestureRecognizer(QObject* parent = nullptr);
    ~GestureRecognizer() override;

    State state() const { return state_; }
    void setState(State s) { state_ = s; }
    QWidget* view() const { return view_; }
    // Watches the widget's mouse and touch events (a mouse with the button
    // down is one finger).
    void attachToView(QWidget* view);
    void setAction(std::function<void(GestureRecognizer&)> action) { action_ = std::move(action); }

    // Entry points of a touch sequence (also for tests' synthetic touches).
    void handleTouchesBegan(const QList<Touch>& touches);
    void handleTouchesMoved(const QList<Touch>& touches);
    void handleTouchesEnded(const QList<Touch>& touches);
    void handleTouchesCancelled(const QList<Touch>& touches);

    virtual void reset() {}

protected:
    // Continuous recognisers report each change of their state with this.
    void sendAction()
    {
        if (action_)
            action_(*this);
    }
    virtual void touchesBegan(const QList<Touch>&) {}
    virtual void touchesMoved(const QList<Touch>&) {}
    virtual void touchesEnded(const QList<Touch>&) {}
    virtual void touchesCancelled(const QList<Touch>&) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool accepting() const { return state_ == Possible || state_ == Began || state_ == Changed; }
    void finishSequence();

    State state_ = Possible;
    QPointer<QWidget> view_;
    std::function<void(GestureRecognizer&)> action_;
    QPointF lastMouse_;
};

} // namespace platform
