/*
 * Stores the enabled flag and repaints only when it changes.
 */
#include "platform/ui/Control.h"

namespace platform {

Control::Control(QWidget* parent) : View(parent) {}

void Control::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    update();
}

} // namespace platform
