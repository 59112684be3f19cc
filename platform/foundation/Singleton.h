#pragma once
#include <QString>

namespace platform {

// A second allocation of a single-instance class is a programming error.
// Reported as the platform would, then the process stops.
[[noreturn]] void failSecondInstance(const char* className);

// Tests may replace the stop with a throw to check the message.
void setSecondInstanceHandler(void (*handler)(const QString& message));

} // namespace platform
