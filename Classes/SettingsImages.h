#pragma once
#include "platform/ui/Image.h"

#include <QString>

// Pictures of the settings window: the bundled image of that name when the
// resources have it, else one drawn here so the window never shows blanks.
namespace SettingsImages {

// "ClockSettingsLCDClock.png", "ClockSettingsLCDClock_Selected.png",
// "ClockSettingsFlipClock.png", "ClockSettingsFlipClock_Selected.png",
// "BtnFacebook.png", "BtnTwitter.png".
platform::Image imageNamed(const QString& name);
// The icon of settings tab 0 to 4 (a mask: only its alpha counts).
platform::Image tabIcon(int index);

} // namespace SettingsImages
