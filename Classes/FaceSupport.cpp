/*
 * Helpers the clock faces call with their own views and timers: battery figures, the slide-to-dim
 * alpha, handing a ringing alarm to the shared stop/snooze overlay and to the alarm engine, the
 * store link and the promotion bounce. Only the bounce keeps state of its own, in a shared Bounce
 * that its animation callbacks carry from one step to the next.
 */
#include "Classes/FaceSupport.h"

#include "Classes/AlarmStopSnoozeViewController.h"
#include "engine/AlarmsManager.h"

#include "platform/media/Battery.h"
#include "platform/ui/Button.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

namespace facesupport {

float shownBatteryLevel()
{
    const float level = platform::Battery::shared().batteryLevel();
    // Below -0.5 catches the -1 of an unknown level. A level of 0.5 stays 0.5, which gives a
    // 9-point fill and the text "50%".
    return level < -0.5f ? 0.7f : level;
}

double batteryFillWidth(float level) { return 18.0 * level; }

QString batteryText(float level) { return QStringLiteral("%1%").arg(int(level * 100.0f)); }

float dimmedAlpha(double currentAlpha, double lastY, double y, int interfaceOrientation)
{
    const double span = (interfaceOrientation == 1 || interfaceOrientation == 2) ? 420.0 : 270.0;
    // Example in portrait: alpha 0.5 and a 42.7-point drag down; dy truncates to 42, which adds
    // 0.9 × 42 / 420 = 0.09 for an alpha of 0.59.
    const double dy = std::trunc(y - lastY);
    const float alpha = float(currentAlpha + 0.9 * dy / span);
    return std::clamp(alpha, 0.0f, 0.9f);
}

void presentRingingAlarm(platform::ViewController* face, QTimer& blink, int alarmID, int interfaceOrientation,
                         const std::function<void(int)>& stopAlarm, const std::function<void()>& blinkStep)
{
    AlarmStopSnoozeViewController* overlay = AlarmStopSnoozeViewController::sharedInstance();
    // An ID other than -1 means the overlay already holds a ringing alarm, which is ended first so
    // only one alarm shows.
    if (overlay->alarmID() != -1) {
        stopAlarm(overlay->alarmID());
        overlay->removeFromSuperviewWithAnimation(false);
    }
    // Stopping and then starting restarts the interval, so the next blink comes a full period
    // after the step made here.
    blink.stop();
    blink.start();
    blinkStep();
    overlay->presentWithSuperview(face->view()->superview(), alarmID, interfaceOrientation);
}

void endRinging(QTimer& blink, RingingEnd how, int alarmID)
{
    blink.stop();
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    switch (how) {
    case RingingEnd::Stop: alarms.stopAlarmWithID(alarmID); break;
    case RingingEnd::Snooze: alarms.snoozeAlarmWithID(alarmID); break;
    case RingingEnd::AutoSnooze: alarms.autoSnoozeAlarmWithID(alarmID); break;
    }
}

void openPaidEditionStorePage()
{
    platform::UrlOpener::openURL(QUrl(platform::Config::value(QStringLiteral("paid_edition_url"),
                                                              QStringLiteral("https://apps.example.com/alarm-clock-zelk-pro"))));
}

QString adRotorApplicationKey() { return QStringLiteral("5b0e47c9d13a8f62e7b49d0c2a6f8135"); }

namespace {

// The bounce state. The QPointers drop to null if the face or its views go away, and step counts
// the six half-bounces.
struct Bounce {
    QPointer<QObject> context;
    QPointer<platform::Button> promotion, info;
    QPointer<platform::View> adsArea;
    void (*done)(QObject*);
    QRectF home;
    int step = 0;
};

void runStep(const std::shared_ptr<Bounce>& b)
{
    // If the face or the button is gone mid-bounce, the chain ends here.
    if (!b->context || !b->promotion)
        return;
    static const double rises[3] = {15, 10, 5};
    // Even steps rise and odd steps fall back to home. step / 2 picks the height, so steps 0 and 1
    // use 15, steps 2 and 3 use 10, and steps 4 and 5 use 5.
    if (b->step < 6) {
        const bool up = b->step % 2 == 0;
        const double rise = rises[b->step / 2];
        const int curve = up ? platform::ViewAnimationOptionCurveEaseOut : platform::ViewAnimationOptionCurveEaseIn;
        ++b->step;
        // The completion runs the next step. Each lambda holds a copy of b, which keeps the state
        // alive between animations.
        platform::View::animate(
            0.35, 0.0, curve, [b, up, rise] { b->promotion->setFrame(b->home.translated(0, up ? -rise : 0)); },
            [b](bool) { runStep(b); });
        return;
    }
    b->promotion->removeAllAnimations();
    platform::View::animate(
        0.5,
        [b] {
            if (b->adsArea)
                b->adsArea->setFrame(QRectF(0, 432, 320, 48));
            b->promotion->setFrame(b->promotion->frame().translated(0, -48));
            if (b->info)
                b->info->setFrame(b->info->frame().translated(0, -48));
        },
        [b](bool) {
            if (b->context)
                QTimer::singleShot(10000, b->context.data(), [b] {
                    if (b->context)
                        b->done(b->context);
                });
        });
}

} // namespace

void startPromotionBounce(QObject* context, platform::Button* promotion, platform::View* adsArea, platform::Button* info,
                          void (*done)(QObject* context))
{
    auto b = std::make_shared<Bounce>();
    b->context = context;
    b->promotion = promotion;
    b->adsArea = adsArea;
    b->info = info;
    b->done = done;
    b->home = promotion->frame();
    runStep(b);
}

} // namespace facesupport
