#pragma once
#include <QPointF>
#include <QString>

#include <functional>

class QObject;
class QTimer;

namespace platform {
class Button;
class View;
class ViewController;
} // namespace platform

// What the two clock faces share: the battery reading, the dimming slide,
// the promotion link and the dormant promotion bounce.
namespace facesupport {

// The battery level to show: the platform's level, or 0.7 when it reports
// none (-1).
float shownBatteryLevel();
// The fill width for a level: 18 points when full.
double batteryFillWidth(float level);
// "NN%" with the level in per cent, cut to a whole number.
QString batteryText(float level);

// The overlay alpha after a slide from lastY to y: each whole point down
// darkens by 0.9 / span (span 420 in portrait, 270 in landscape), up
// brightens; kept within 0 to 0.9.
float dimmedAlpha(double currentAlpha, double lastY, double y, int interfaceOrientation);

inline bool isLandscape(int interfaceOrientation) { return interfaceOrientation == 3 || interfaceOrientation == 4; }

// A ringing alarm on a face: an alarm already on the overlay is stopped
// (stopAlarm) and its overlay removed at once; then the blink restarts
// every second with a first step now, and the overlay shows over the root
// view (the face view's superview), on top of whatever is open.
void presentRingingAlarm(platform::ViewController* face, QTimer& blink, int alarmID, int interfaceOrientation,
                         const std::function<void(int)>& stopAlarm, const std::function<void()>& blinkStep);

// The end of a ringing alarm as the overlay reports it: the blink stops and
// the alarm engine stops, snoozes or auto-snoozes the alarm.
enum class RingingEnd { Stop, Snooze, AutoSnooze };
void endRinging(QTimer& blink, RingingEnd how, int alarmID);

// Opens the store page of the app's paid edition.
void openPaidEditionStorePage();

// The key the (never created) ad-network banner would ask for.
QString adRotorApplicationKey();

// Bounces the promotion button up 15, 10 and 5 points and back (0.35 s
// each), then moves the promotion area to (0, 432, 320, 48) and the two
// buttons 48 points up over 0.5 s; 10 s later it calls done.
void startPromotionBounce(QObject* context, platform::Button* promotion, platform::View* adsArea, platform::Button* info,
                          void (*done)(QObject* context));

} // namespace facesupport
