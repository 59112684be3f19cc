// One tick of the LCD face: the update (digits, marks, weekday) and the
// paint of what it marked dirty, offscreen; and, for scale, a full repaint
// of the window.
//
// The running face's CPU per minute of wall time is measured on the real
// program with bench/process/measure_process.py.

#include "engine/AlarmClockAppAppDelegate.h"
#include "Classes/LCDClockViewController.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace {

struct App {
    QTemporaryDir dir;
    platform::FixedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 5, 7))};
    AlarmClockAppAppDelegate delegate;

    App()
    {
        platform::Paths::setDataDirectory(dir.path());
        platform::Clock::setShared(&clock);
        platform::Application::shared().setDelegate(&delegate);
        platform::Application::shared().launch();
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
        QCoreApplication::processEvents();
    }
};

// Built on first use and torn down by main() while the QApplication still
// exists: the window must not outlive it.
std::unique_ptr<App> g_app;

App& app()
{
    if (!g_app)
        g_app = std::make_unique<App>();
    return *g_app;
}

void paintPending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

void BM_FaceTick(benchmark::State& state)
{
    App& a = app();
    LCDClockViewController* face = LCDClockViewController::sharedInstance();
    paintPending();
    for (auto _ : state) {
        a.clock.advanceSeconds(1);
        face->timerUpdateTime_Fired();
        paintPending();
    }
}
BENCHMARK(BM_FaceTick)->Unit(benchmark::kMicrosecond);

void BM_FullWindowRepaint(benchmark::State& state)
{
    QWidget* window = app().delegate.window();
    // Rendered into an image of its own: repaint() draws nothing where the
    // platform has not exposed the window, and offscreen it may not have.
    QImage image(window->size() * window->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(window->devicePixelRatioF());
    for (auto _ : state) {
        window->render(&image);
        benchmark::ClobberMemory();
    }
    // A window that drew nothing would leave one colour everywhere.
    const QRgb first = image.pixel(0, 0);
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; y += 7)
        for (int x = 0; x < image.width() && !drawn; x += 7)
            drawn = image.pixel(x, y) != first;
    if (!drawn)
        state.SkipWithError("the window drew nothing");
}
BENCHMARK(BM_FullWindowRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless asked otherwise: under X11 the tick includes the flush.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_app.reset();
    return 0;
}
