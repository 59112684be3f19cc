#include "app/CommandLine.h"
#include "app/StartAfresh.h"
#include "app/WindowMemory.h"

#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/AlarmsManager.h"
#include "Classes/WeatherServicesSource.h"
#include "engine/InterstitialAdManager.h"

#include "ads/core/VODApplication.h"
#include "ads/web/VODWebView.h"

#include "platform/media/Accelerometer.h"
#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/LoopbackListener.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/RunningCopy.h"
#include "platform/foundation/TerminationSignals.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/NotifierProcess.h"
#include "platform/media/ProcessEnd.h"
#include "platform/media/LowMemoryMonitor.h"
#include "platform/media/ScreenSaverInhibitor.h"
#include "platform/media/SessionBus.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// How long quitting waits for the sounds' threads, and for the queues.
constexpr int kBackgroundEndMs = 3000;

// Every sound's thread and every queued task ends before the process does:
// one still making or ending its player (or writing a file) as the exit
// handlers tear the libraries down crashes the process. One held beyond the
// wait is left as it is, and the process ends without those handlers.
int leave(int status)
{
    if (!platform::endBackgroundWorkForExit(kBackgroundEndMs)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

QtMessageHandler g_previousMessageHandler = nullptr;

// Qt's VNC server names the port it was asked for, not the one it serves.
void dropVncServerPort(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QVncServer created on port")))
        return;
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
}

// The product's facts: the platform layer knows no app.
void setProductFacts()
{
    // Names first: the default data directory follows them.
    QCoreApplication::setOrganizationName(QStringLiteral("alarmclock"));
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ALARMCLOCK_VERSION));
    platform::Config::setDefault(QStringLiteral("display_name"), QStringLiteral("Alarm Clock Zelk"));
    platform::Config::setDefault(QStringLiteral("window_title"), QStringLiteral("Alarm Clock Zelk"));
    platform::Config::setDefault(QStringLiteral("bundle_identifier"), QStringLiteral("com.alarmclock.AlarmClockApp"));
}

// The notifier mode: the companion that delivers the notifications while
// the app is closed (started by the app; no window, no SDKs).
int runNotifier(int argc, char** argv, const Options& opts)
{
    QCoreApplication core(argc, argv);
    setProductFacts();
    if (opts.dataDir.isEmpty()) {
        std::fprintf(stderr, "alarmclock: %s needs --data-dir\n", qPrintable(platform::NotifierProcess::Option));
        return 2;
    }
    platform::Paths::setDataDirectory(opts.dataDir);
    platform::quitOnTerminationSignals();
    return leave(platform::NotifierProcess::run(opts.dataDir, QCoreApplication::applicationFilePath(),
                                                [] { return AlarmClockAppAppDelegate::alarmsForAbsenceInStore(); }));
}

// The list the app holds, for a notifier: one that the disk could not take
// still reaches it.
QByteArray listToHandOver(const platform::LocalNotificationService& scheduled)
{
    return platform::LocalNotificationStore::encode(scheduled.scheduledLocalNotifications(), scheduled.applicationIconBadgeNumber());
}

// The notifier for the data directory, handed the list the app holds. It
// says in the log why when none took it.
bool startNotifier(const platform::LocalNotificationService& scheduled)
{
    return platform::NotifierProcess::start(QCoreApplication::applicationFilePath(), platform::Paths::dataDirectory(),
                                            listToHandOver(scheduled));
}

} // namespace

int main(int argc, char** argv)
{
    // The app is away until its process starts: what comes due from then on
    // is its own to ring, at the latest at its first check, however long the
    // start takes (libraries to load, a session bus to wait for, a notifier
    // to hand the alarms back). What a notifier rang meanwhile, it hands
    // back as rung.
    const QDateTime started = platform::processStartMoment();
    AlarmsManager::setTakeOverMoment(started.isValid() ? started : platform::Clock::shared().now());
    // The environment is set while no other thread can read it.
    platform::prepareSoundEnvironment();
    VODWebView::prepareWebEngineEnvironment();
    // A write past a file size limit then fails as on a full disk, and is
    // handled as that, instead of ending the clock.
    std::signal(SIGXFSZ, SIG_IGN);
    Options opts;
    if (!parseCommandLine(argc, argv, opts))
        return 2;
    if (opts.help) {
        printUsage(stdout);
        return 0;
    }
    // Before anything connects to D-Bus (windows, sensors, desktop
    // services): a session bus that does not answer would hold up each.
    platform::SessionBus::setAsideIfSilent();
    if (opts.notifier)
        return runNotifier(argc, argv, opts);
    setProductFacts();
    // The desktop entry installed with the program.
    QGuiApplication::setDesktopFileName(QStringLiteral("alarmclock"));
    platform::UrlOpener::setDesktopOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });

    if (!opts.dataDir.isEmpty()) {
        if (!QDir().mkpath(opts.dataDir)) {
            std::fprintf(stderr, "alarmclock: cannot create data directory %s\n", qPrintable(opts.dataDir));
            return 1;
        }
        platform::Paths::setDataDirectory(opts.dataDir);
    }
    // One app per data directory: a second copy would upload every report
    // twice and lose updates of the first. It stops before it opens a window
    // or a file.
    // A notifier delivering for this directory while the app was closed
    // hands it back; not to a screenshot, which would hand nothing back.
    // It hands back the list it held, which no disk may have taken, with
    // what it rang: what came due before the app started and is still on
    // its list was not delivered. Where none answers, the lock is taken
    // there, so that a holder is looked for only where there is one.
    platform::DataDirectoryLock instanceLock;
    platform::NotifierProcess::HandBack handedBack;
    if (opts.screenshot.isEmpty())
        handedBack = platform::NotifierProcess::takeBack(instanceLock);
    AlarmClockAppAppDelegate::setListHandedBack(handedBack.list);
    // A copy whose process is ending (exiting, or killed: on a starved
    // machine its threads took over a minute to end) is no copy that runs:
    // the start waits for it, as long as that takes, and says so.
    const auto waitingFor = [&instanceLock](qint64 holder) {
        std::fprintf(stderr, "alarmclock: the data directory %s is held by process %lld, which is ending; starting once it has ended\n",
                     qPrintable(instanceLock.directory()), holder);
    };
    if (!instanceLock.tryLockAfterEndingHolders(waitingFor)) {
        // As a second tap on the icon: the copy that runs shows itself. A
        // screenshot asked for would not be taken: that start fails.
        const bool asks = opts.screenshot.isEmpty() && instanceLock.isHeldElsewhere();
        if (asks && platform::RunningCopy::askToShow(instanceLock.directory())) {
            std::printf("alarmclock: already running for the data directory %s; its window is brought to the front\n",
                        qPrintable(instanceLock.directory()));
            return 0;
        }
        // One that did not answer may have begun to end meanwhile, or (a
        // copy closing) have handed the directory to its notifier, which is
        // taken back as above.
        if (asks) {
            const platform::NotifierProcess::HandBack later = platform::NotifierProcess::takeBack(instanceLock);
            if (later.letGo.isValid()) {
                handedBack = later;
                AlarmClockAppAppDelegate::setListHandedBack(handedBack.list);
            }
        }
        if (!asks || !instanceLock.tryLockAfterEndingHolders(waitingFor)) {
            if (const qint64 holder = instanceLock.holderPid())
                std::fprintf(stderr, "alarmclock: already running for the data directory %s (process %lld); not starting again\n",
                             qPrintable(instanceLock.directory()), holder);
            else
                std::fprintf(stderr, "alarmclock: cannot lock the data directory %s: %s\n", qPrintable(instanceLock.directory()),
                             qPrintable(instanceLock.errorString()));
            return 3;
        }
    }
    // The alarms are read while Qt starts (starting afresh, there are none).
    if (!opts.startAfresh)
        AlarmsManager::startReadingAlarms(AlarmClockAppAppDelegate::storePath());

    // Without a display the window is served over VNC. The port is bound
    // here, on the loopback address, before it is printed: Qt's VNC server
    // listens on every interface at a port of the system's choosing, and
    // its socket is then replaced by this one.
    quint16 vncPort = 0;
    int vncListener = -1;
    QList<int> listenersBefore;
    if (!opts.screenshot.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
               qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        vncListener = platform::listenOnLoopback(quint16(opts.vncPort), 100, &vncPort);
        if (vncListener < 0) {
            std::fprintf(stderr, "alarmclock: no display found, and no free port for VNC from %d on\n", opts.vncPort);
            return 1;
        }
        listenersBefore = platform::listenersEverywhere();
        // The VNC screen is the window: as asked, or the screen of points as
        // it starts turned.
        QSize size = opts.windowSize.isValid() ? opts.windowSize : QSize(320, opts.tall ? 568 : 480);
        if (!opts.windowSize.isValid() && platform::isLandscape(windowmemory::startOrientation(opts)))
            size.transpose();
        qputenv("QT_QPA_PLATFORM", QStringLiteral("vnc:size=%1x%2:port=0").arg(size.width()).arg(size.height()).toLatin1());
        // Qt would say that it serves port 0.
        g_previousMessageHandler = qInstallMessageHandler(dropVncServerPort);
    }

    // The face repaints a cell or two a second: sending those few pixels
    // through the X socket costs less than the shared-memory image, which
    // makes Qt wait for the server's reply before every paint.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // The VNC platform chosen here is this process's alone: the notifier
    // and the app that its notification opens choose for themselves.
    if (vncListener >= 0)
        qunsetenv("QT_QPA_PLATFORM");
    // Started beside the rest of the launch, the sound system is ready by
    // the first ring; after the launch's last change to the environment,
    // which GStreamer reads as it starts.
    platform::AudioPlayer::prepareSoundSystem();
    platform::quitOnTerminationSignals();
    if (opts.startAfresh) {
        // The list the notifier handed back is the one to keep aside: on the
        // disk first, where starting afresh looks. Kept aside, it is no
        // longer set.
        if (!handedBack.list.isEmpty())
            platform::LocalNotificationStore().takeOver(handedBack.list);
        startAfresh();
        if (platform::LocalNotificationStore().scheduledLocalNotifications().isEmpty()) {
            handedBack.list.clear();
            AlarmClockAppAppDelegate::setListHandedBack({});
        }
    }
    // While the app is away its notifications are the notifier's to deliver.
    const bool handsOver = opts.screenshot.isEmpty();
    // A store that cannot be opened ends the app before it took the alarms
    // over from the notifier stopped above: they go back to one. One that
    // is empty or missing beside them is answered with the way out.
    AlarmClockAppAppDelegate::setFatalHandler([&instanceLock, &handedBack, handsOver](const platform::Error& error) {
        bool ringing = false;
        if (handsOver) {
            platform::LocalNotificationStore scheduled;
            if (!handedBack.list.isEmpty())
                scheduled.takeOver(handedBack.list);
            if (!scheduled.scheduledLocalNotifications().isEmpty()) {
                instanceLock.release();
                ringing = startNotifier(scheduled);
            }
        }
        const QString lost = error.userInfo.value(AlarmClockAppAppDelegate::StoreLostBesideScheduledAlarmsKey).toString();
        if (!lost.isEmpty())
            std::fputs(qPrintable(startAfreshAdvice(QCoreApplication::applicationFilePath(), lost == QLatin1String("missing"), ringing)),
                       stderr);
    });
    app.setWindowIcon(QIcon(platform::Resources::pathForResource(QStringLiteral("AppIcon@2x"), QStringLiteral("png"))));
    // Ad pages navigate to these schemes as messages. Only names are kept
    // here: the web engine loads, and takes them, with the first web view,
    // which a launch never makes.
    VODWebView::registerCustomURLSchemes();

    platform::Application& application = platform::Application::shared();
    application.setTallScreen(opts.tall);
    // A device's own screen (framebuffer, EGL) is filled; a desktop window
    // opens at the size asked for.
    const QString qpa = QGuiApplication::platformName();
    const bool deviceScreen = qpa == QLatin1String("linuxfb") || qpa == QLatin1String("eglfs");
    if (opts.windowSize.isValid())
        platform::Window::setDefaultSize(opts.windowSize);
    else if (deviceScreen && QGuiApplication::primaryScreen())
        platform::Window::setDefaultSize(QGuiApplication::primaryScreen()->size());
    platform::ScreenSaverInhibitor::install(application);
    // The ads SDK starts with the process and waits for the launch to finish.
    vod_startSDK();
    // The app's interstitial policy runs on the SDK's interstitial; it asks
    // for no ad on its own.
    InterstitialAd::setFactory(&InterstitialAd::createSDKInterstitial);
    installWeatherServicesSource();
    AlarmClockAppAppDelegate delegate;
    application.setDelegate(&delegate);
    application.launch();

    platform::Window* window = delegate.window();
    // Later launches on this data directory show this window instead.
    if (!platform::RunningCopy::listen(platform::Paths::dataDirectory(), [] {
            platform::consoleLog(QStringLiteral("Another launch asked for the window: brought to the front"));
            platform::raiseKeyWindow();
        }))
        platform::consoleLog(QStringLiteral("Later launches cannot reach this copy: its socket could not be made"));
    if (deviceScreen)
        window->showFullScreen();
    auto* shake = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), window);
    QObject::connect(shake, &QShortcut::activated, [] { platform::Accelerometer::shared().simulateShake(); });
    auto* minimise = new QShortcut(QKeySequence(QStringLiteral("Ctrl+M")), window);
    QObject::connect(minimise, &QShortcut::activated, window, [window] { window->showMinimized(); });
    // Turning the device: clockwise through portrait, landscape left,
    // upside down and landscape right.
    static const int kTurnOrder[4] = {1, 4, 2, 3};
    auto turn = [](int step) {
        const int now = platform::Application::shared().statusBarOrientation();
        int i = 0;
        while (i < 4 && kTurnOrder[i] != now)
            ++i;
        for (int k = 1; k <= 4; ++k)
            if (platform::rotateInterfaceOrientation(kTurnOrder[((i + step * k) % 4 + 4) % 4]))
                return;
    };
    auto* turnRight = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Right")), window);
    QObject::connect(turnRight, &QShortcut::activated, [turn] { turn(1); });
    auto* turnLeft = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Left")), window);
    QObject::connect(turnLeft, &QShortcut::activated, [turn] { turn(-1); });
    auto* upright = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Up")), window);
    QObject::connect(upright, &QShortcut::activated, [] { platform::rotateInterfaceOrientation(1); });
    // Turned and placed as last time; a screenshot changes nothing kept.
    const bool placeWindow = !deviceScreen && qpa != QLatin1String("vnc");
    windowmemory::restore(window, opts, placeWindow);
    if (handsOver)
        windowmemory::keep(window, opts.tall, placeWindow);
    // The desktop's memory warnings, once the loop runs: the bus is no part of start-up.
    QTimer::singleShot(0, &app, [] { platform::LowMemoryMonitor::start(); });
    QObject::connect(&app, &QApplication::aboutToQuit, [&] { application.terminate(); });
    // One started in the background waits for the app to end, and goes when
    // the app comes back; neither holds the window.
    auto scheduled = [&application] { return !application.localNotifications().scheduledLocalNotifications().isEmpty(); };
    platform::NotifierWhileRunning notifier(QCoreApplication::applicationFilePath(), platform::Paths::dataDirectory());
    QObject::connect(&application, &platform::Application::stateChanged, &app, [&](platform::Application::State state) {
        if (!handsOver)
            return;
        if (state == platform::Application::State::Background && scheduled())
            notifier.start(listToHandOver(application.localNotifications()));
        else if (state == platform::Application::State::Active)
            notifier.stop();
    });

    if (vncListener >= 0) {
        // Qt's VNC server listens on every interface once the loop runs; the
        // window has no password, so it is moved to the loopback address.
        auto* tries = new QTimer(&app);
        tries->setInterval(10);
        QObject::connect(tries, &QTimer::timeout, &app, [tries, vncListener, vncPort, listenersBefore, &opts, &app, n = 0]() mutable {
            if (platform::putListenerInPlace(vncListener, listenersBefore)) {
                tries->deleteLater();
                if (vncPort != opts.vncPort)
                    std::fprintf(stderr, "alarmclock: port %d is taken; using %d\n", opts.vncPort, vncPort);
                std::fprintf(stderr,
                             "alarmclock: no display found; serving the window over VNC, without a password, on this "
                             "machine only: connect a VNC viewer to localhost:%d\n",
                             vncPort);
                return;
            }
            if (++n < 300)
                return;
            std::fprintf(stderr, "alarmclock: the VNC server did not start\n");
            tries->deleteLater();
            app.exit(1);
        });
        tries->start();
    }

    if (!opts.screenshot.isEmpty()) {
        QTimer::singleShot(1000, &app, [&] {
            const bool ok = window->grab().save(opts.screenshot, "PNG");
            if (!ok)
                std::fprintf(stderr, "alarmclock: cannot write %s\n", qPrintable(opts.screenshot));
            app.exit(ok ? 0 : 1);
        });
    }
    const int result = app.exec();
    // Pages go before the web engine does, with the application object.
    VODWebView::destroyAllWebViews();
    // What the window asked of the notifier is done first.
    notifier.finish();
    // Closed with notifications scheduled: the notifier takes the data
    // directory over and rings them. One started while minimised was handed
    // the list of then; it goes for one with the list of now. The app ends
    // once one holds the list.
    if (handsOver && scheduled()) {
        platform::NotifierProcess::stop(platform::Paths::dataDirectory());
        instanceLock.release();
        startNotifier(application.localNotifications());
    }
    return leave(result);
}
