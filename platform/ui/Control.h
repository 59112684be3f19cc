#pragma once
#include "platform/ui/ControlTargets.h"
#include "platform/ui/View.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace platform {

// Base of the value controls (switch, segmented control): a tag chosen by
// the owner, an enabled flag and actions bound to control events.
class Control : public View {
    Q_OBJECT
public:
    enum Event { EventValueChanged = 1 << 12 };
    using Action = std::function<void(Control*)>;

    explicit Control(QWidget* parent = nullptr);

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool acceptsKeyboardFocus() const override { return enabled_; }

    // The action runs for any of the events; context (if given) ends the
    // binding when it is destroyed.
    void addTarget(QObject* context, Action action, int events) { targets_.add(context, std::move(action), events); }
    void removeAllTargets() { targets_.clear(); }
    void sendActionsForControlEvents(int events) { targets_.send(this, events); }

private:
    ControlTargets<Control> targets_;
    int tag_ = 0;
    bool enabled_ = true;
};

} // namespace platform
