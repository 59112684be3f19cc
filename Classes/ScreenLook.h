#pragma once
#include "platform/ui/Color.h"

// Shared look of the alarm screens.
namespace screenlook {

// The pale blue-grey behind grouped tables and forms.
inline platform::Color groupedBackgroundColor() { return platform::Color::rgba(0.937, 0.937, 0.957); }

} // namespace screenlook
