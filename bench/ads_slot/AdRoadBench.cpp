// One ad request's road in the real web engine against the loopback test
// ad server, and the memory the first web view adds to the process.
#include "tests/ads_slot_web/AdServer.h"

#include "ads/core/VODInterstitial.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "ads/web/VODWebView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

bool runUntil(const std::function<bool()>& done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Resident memory in kB of a process, 0 when it cannot be read.
long residentKB(const QString& pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// This process and the engine's helper processes it started.
struct Memory {
    long own = 0;
    long helpers = 0;
};

Memory memory()
{
    Memory m;
    const QString self = QString::number(QCoreApplication::applicationPid());
    m.own = residentKB(self);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The parent pid follows the command in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toUtf8())
            m.helpers += residentKB(pid);
    }
    return m;
}

struct Received : VODInterstitialDelegate {
    int received = 0;
    int failed = 0;
    void interstitialDidReceiveAd(VODInterstitial&) override { ++received; }
    void interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error&) override { ++failed; }
};

AdServer& server()
{
    static AdServer* s = [] {
        auto* s = new AdServer;
        s->setHTMLAd("bench");
        s->answerWithAd("*", "bench");
        s->install();
        return s;
    }();
    return *s;
}

// The first web view of the process, loaded with a page: what it adds to
// this process and in the engine's helper processes. Runs first.
void BM_FirstWebViewMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const Memory before = memory();
        auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 480));
        bool loaded = false;
        struct Done : VODWebViewDelegate {
            bool* loaded;
            void webViewDidFinishLoad(VODWebView*) override { *loaded = true; }
        } done;
        done.loaded = &loaded;
        view->setDelegate(&done);
        view->loadHTMLString(QStringLiteral("<html><body><p>first</p></body></html>"),
                             QUrl(QStringLiteral("http://127.0.0.1/first")));
        runUntil([&] { return loaded; });
        QCoreApplication::processEvents();
        const Memory after = memory();
        state.counters["own_added_kB"] = double(after.own - before.own);
        state.counters["helpers_kB"] = double(after.helpers - before.helpers);
        view->setDelegate(nullptr);
    }
}
BENCHMARK(BM_FirstWebViewMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// From loadRequest to didReceiveAd: the warm core page builds the URL, the
// ad is fetched over loopback HTTP and rendered in the slot's web view.
void BM_RequestRoadWarmCorePage(benchmark::State& state)
{
    server();
    Received events;
    VODInterstitial ad;
    ad.setDelegate(&events);
    // Warm: the core page and its constants are loaded before timing.
    ad.loadRequest(VODRequest::request());
    if (!runUntil([&] { return events.received + events.failed == 1; }) || events.failed) {
        state.SkipWithError("the warm-up request did not arrive");
        return;
    }
    for (auto _ : state) {
        const int before = events.received;
        ad.loadRequest(VODRequest::request());
        if (!runUntil([&] { return events.received == before + 1 || events.failed; })) {
            state.SkipWithError("a request did not arrive");
            return;
        }
    }
    state.counters["core_page_loads"] = double(server().pageRequests());
}
BENCHMARK(BM_RequestRoadWarmCorePage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir home;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, home.path().toUtf8() + "/" + var);
    VODWebView::registerCustomURLSchemes();
    int result = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        VODSDKCoreController::resetSharedInstance();
        QCoreApplication::processEvents();
        VODWebView::destroyAllWebViews();
    }
    return result;
}
