/*
 * Carries the device orientation and the window's geometry from one run to the next through
 * UserDefaults. restore applies them at start; keep stores the orientation at once and on every
 * change, and the geometry at quit under a key per screen shape.
 */
#include "app/WindowMemory.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>

namespace windowmemory {
namespace {

const QString kDeviceOrientation = QStringLiteral("DeviceOrientation");

// Each screen keeps its own window: a tall one is shaped otherwise.
QString geometryKey(bool tall) { return tall ? QStringLiteral("WindowGeometryTall") : QStringLiteral("WindowGeometry"); }

void saveOrientation()
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setObject(kDeviceOrientation, platform::Application::shared().deviceOrientation());
    defaults.synchronize();
}

} // namespace

int startOrientation(const Options& opts)
{
    if (opts.orientation != 0)
        return opts.orientation;
    const qint64 saved = platform::UserDefaults::standard().integerForKey(kDeviceOrientation);
    // A value never saved reads as 0, and that or anything outside 1 to 4 falls back to 1.
    return saved >= 1 && saved <= 4 ? int(saved) : 1;
}

void restore(platform::Window* window, const Options& opts, bool placeWindow)
{
    const int orientation = startOrientation(opts);
    if (orientation != 1) {
        platform::rotateInterfaceOrientation(orientation);
        // A size asked for is the window's size in whichever orientation.
        if (opts.windowSize.isValid())
            window->resize(opts.windowSize);
    }
    // An explicit --window-size wins over the saved geometry, which is also skipped when
    // placeWindow is false.
    if (!placeWindow || opts.windowSize.isValid())
        return;
    window->restoreSavedGeometry(platform::UserDefaults::standard().dictionaryForKey(geometryKey(opts.tall)));
}

void keep(platform::Window* window, bool tall, bool placeWindow)
{
    // At once: a turn survives a power cut.
    saveOrientation();
    platform::NotificationCenter::defaultCenter().addObserver(
        window, platform::Application::DeviceOrientationDidChangeNotification, [](const platform::Notification&) { saveOrientation(); });
    if (!placeWindow)
        return;
    // With window as the context object, the connection is dropped if the window is destroyed
    // before quit.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window, [window, tall] {
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.setObject(geometryKey(tall), window->savedGeometry());
        defaults.synchronize();
    });
}

} // namespace windowmemory
