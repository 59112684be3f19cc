#include "platform/Control.h"

namespace platform {

Control::Control(QWidget* parent) : View(parent) {}

void Control::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    update();
}

void Control::addTarget(QObject* context, Action action, int events)
{
    targets_.push_back(Target{context, context != nullptr, std::move(action), events});
}

void Control::sendActionsForControlEvents(int events)
{
    // Copy: an action may add targets, reload the table holding the control
    // or remove the control.
    const std::vector<Target> targets = targets_;
    QPointer<Control> self(this);
    for (const Target& t : targets) {
        if (!self)
            return;
        if (!(t.events & events) || (t.hasContext && !t.context))
            continue;
        t.action(this);
    }
}

} // namespace platform
