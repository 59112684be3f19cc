#pragma once
#include <QList>

namespace platform {

// System sounds by number; 4095 is the vibration. There is no vibration
// motor on a desktop, so playing it is recorded (and counted in tests).
class SystemSound {
public:
    static constexpr int Vibrate = 4095;
    static void play(int soundId);
    static QList<int> played();
    static void clearPlayed();
};

} // namespace platform
