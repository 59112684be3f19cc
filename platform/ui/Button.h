#pragma once
#include "platform/ui/ControlTargets.h"
#include "platform/ui/View.h"

#include <QFont>
#include <QHash>

#include <functional>
#include <vector>

namespace platform {

// A button: per-state title, title colour, image and background image, and
// actions bound to control events. A touch is tracked as the phone tracks
// it: down, drags inside or outside (70 points of slack around the
// bounds), and up inside or outside.
class Button : public View {
    Q_OBJECT
public:
    enum Type { TypeCustom = 0, TypeRoundedRect = 1 };
    enum State { StateNormal = 0, StateHighlighted = 1 << 0, StateDisabled = 1 << 1, StateSelected = 1 << 2 };
    enum Event {
        TouchDown = 1 << 0,
        TouchDownRepeat = 1 << 1,
        TouchDragInside = 1 << 2,
        TouchDragOutside = 1 << 3,
        TouchDragEnter = 1 << 4,
        TouchDragExit = 1 << 5,
        TouchUpInside = 1 << 6,
        TouchUpOutside = 1 << 7,
        TouchCancel = 1 << 8,
        AllTouchEvents = 0x1FF,
    };
    using Action = std::function<void(Button*)>;

    explicit Button(Type type = TypeCustom, QWidget* parent = nullptr);
    static Button* buttonWithType(Type type) { return new Button(type); }

    Type buttonType() const { return type_; }
    void setTitle(const QString& title, int state);
    QString titleForState(int state) const;
    void setTitleColor(const Color& color, int state);
    Color titleColorForState(int state) const;
    void setImage(const Image& image, int state);
    Image imageForState(int state) const;
    void setBackgroundImage(const Image& image, int state);
    Image backgroundImageForState(int state) const;
    const QFont& titleFont() const { return font_; }
    void setTitleFont(const QFont& f);

    int state() const;
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    void setSelected(bool s);

    // The action runs for any of the events; context (if given) ends the
    // binding when it is destroyed.
    void addTarget(QObject* context, Action action, int events) { targets_.add(context, std::move(action), events); }
    void removeAllTargets() { targets_.clear(); }
    void sendActionsForControlEvents(int events) { targets_.send(this, events); }

    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;
    bool acceptsKeyboardFocus() const override { return enabled_; }

protected:
    // Space or Return on the focused button: a tap.
    void keyPressEvent(QKeyEvent* e) override;

private:
    template <typename T>
    T forState(const QHash<int, T>& table, int state) const;
    bool inside(const QPointF& p) const;

    Type type_;
    QHash<int, QString> titles_;
    QHash<int, Color> titleColors_;
    QHash<int, Image> images_;
    QHash<int, Image> backgrounds_;
    QFont font_;
    bool highlighted_ = false, enabled_ = true, selected_ = false, tracking_ = false, wasInside_ = false;
    ControlTargets<Button> targets_;
};

} // namespace platform
