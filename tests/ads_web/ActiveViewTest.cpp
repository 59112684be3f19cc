// Viewability: the sampling schedule (driven by firing the monitor's
// timers, so no test waits for time to pass), what a sample measures, and
// the slot's reports to its core page.
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODActiveViewMonitor.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "platform/foundation/Application.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace {

struct Samples : VODActiveViewMonitorDelegate {
    int count = 0;
    void didRefreshActiveViewMonitor(VODActiveViewMonitor&) override { ++count; }
};

// Fires the pending timer and answers the interval the next one got
// (-1: none was scheduled).
double fireAndNext(VODActiveViewMonitor& monitor)
{
    // Reads the pending timer before firing it and reads it again afterwards, because firing is
    // what makes the monitor schedule the next one. EXPECT_TRUE only records a failure, so the
    // null check still guards the call.
    const auto timer = monitor.updateViewBoundsTimer();
    EXPECT_TRUE(timer);
    if (timer)
        timer->fire();
    const auto next = monitor.updateViewBoundsTimer();
    return next ? next->timeInterval() : -1;
}

// The window is 320 x 480 at the origin and the ad fills its bottom 50 pixels, so the ad's window
// box is (0, 430, 320, 50). The application is reset on both sides of each test, so a test that
// enters the background does not leave it there for the next one.
class ActiveView : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Application::resetSharedInstance();
        platform::Application::shared().launch({});
        window.setGeometry(0, 0, 320, 480);
        ad = new QWidget(&window);
        ad->setGeometry(0, 430, 320, 50);
        window.show();
    }
    void TearDown() override { platform::Application::resetSharedInstance(); }

    QWidget window;
    QWidget* ad = nullptr;
};

TEST_F(ActiveView, SchedulesTheLastIntervalRepeatsAndANonPositiveOneEndsIt)
{
    struct Row {
        QVariantList intervals;
        QList<double> timers; // the intervals of the timers made, in order
    };
    // Each row pairs refresh intervals with the timers expected. In {0.1, 1.0} the last interval
    // repeats: 0.1, 1.0, 1.0, 1.0. In {1.0, 0} a zero gives one last timer of 0 and then none
    // (-1). In {0.5, -3, 2} the -3 ends it the same way, and the 2 is never reached. An empty list
    // gives a single 0. A non-number such as "soon" ends it like a non-positive interval.
    const Row table[] = {
        {{0.1, 1.0}, {0.1, 1.0, 1.0, 1.0}},
        {{1.0, 0}, {1.0, 0, -1}},
        {{0.5, -3, 2}, {0.5, 0, -1}},
        {{}, {0, -1}},
        {{0.25, QStringLiteral("soon")}, {0.25, 0, -1}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(QJsonDocument::fromVariant(row.intervals).toJson(QJsonDocument::Compact).toStdString());
        auto monitor = VODActiveViewMonitor::initWithView(ad, row.intervals);
        Samples samples;
        monitor->setDelegate(&samples);
        monitor->startMonitoring();
        monitor->startMonitoring(); // a pending timer is kept
        QList<double> timers{monitor->updateViewBoundsTimer()->timeInterval()};
        // Stops at the row's length or at the first -1, so a schedule that repeats forever still
        // ends the loop.
        while (timers.size() < row.timers.size() && timers.last() >= 0)
            timers << fireAndNext(*monitor);
        EXPECT_EQ(timers, row.timers);
        // The first timer came from startMonitoring and was never fired, so samples trail timers
        // by one. In the first row, 4 timers means 3 samples.
        EXPECT_EQ(samples.count, timers.size() - 1) << "one sample per timer that fired";
    }
    // A null view, or no interval list at all, yields no monitor.
    EXPECT_FALSE(VODActiveViewMonitor::initWithView(nullptr, QVariantList{1}));
    EXPECT_FALSE(VODActiveViewMonitor::initWithView(ad, std::nullopt));
}

TEST_F(ActiveView, ASampleMeasuresTheVisiblePartInTheWindow)
{
    auto monitor = VODActiveViewMonitor::initWithView(ad, QVariantList{1});
    // sample() measures at once, without going through a timer.
    monitor->sample();
    EXPECT_TRUE(monitor->isMonitoredViewVisible());
    EXPECT_EQ(monitor->monitoredViewVisibleBounds(), QRectF(0, 430, 320, 50));

    // Half of it scrolled out of its clipping parent.
    auto* clip = new QWidget(&window);
    // The clip is 25 high at y 100 and the 50-high ad sits at its top, so only the ad's upper
    // half, (0, 100, 320, 25) in the window, remains.
    clip->setGeometry(0, 100, 320, 25);
    clip->show();
    ad->setParent(clip);
    ad->setGeometry(0, 0, 320, 50);
    ad->show();
    monitor->sample();
    EXPECT_EQ(monitor->monitoredViewVisibleBounds(), QRectF(0, 100, 320, 25));
    EXPECT_TRUE(monitor->isMonitoredViewVisible());
    // Wholly outside it.
    ad->move(0, 60);
    monitor->sample();
    EXPECT_EQ(monitor->monitoredViewVisibleBounds(), QRectF());
    EXPECT_FALSE(monitor->isMonitoredViewVisible());
    // In a hidden parent: not visible, though its box is not empty.
    ad->move(0, 0);
    clip->hide();
    monitor->sample();
    // Visibility also checks for hidden ancestors: the box is still measured as non-empty while
    // the result is false.
    EXPECT_FALSE(monitor->isMonitoredViewVisible());
    EXPECT_FALSE(monitor->monitoredViewVisibleBounds().isEmpty());
    clip->show();
    // In the background nothing is visible.
    platform::Application::shared().enterBackground();
    monitor->sample();
    EXPECT_FALSE(monitor->isMonitoredViewVisible());
}

// ------------------------------------------------------------ the reports

class SlotReports : public ActiveView {
protected:
    void SetUp() override
    {
        ActiveView::SetUp();
        emptyWebViewCache();
        VODSDKCoreController::resetSharedInstance();
        // The controller is reset first, so every slot created in these tests sees the intervals
        // 0.1 and 0.3.
        VODSDKCoreController::sharedInstance().setActiveViewMonitorRefreshIntervals(QVariantList{0.1, 0.3});
    }
    void TearDown() override
    {
        // The slot is destroyed before the shared controller is reset. Events are flushed so
        // queued work runs before the web view cache is emptied.
        slot.reset();
        VODSDKCoreController::resetSharedInstance();
        testsupport::flushEvents();
        emptyWebViewCache();
        ActiveView::TearDown();
    }
    // A slot showing an ad in the window.
    void showAd(const std::shared_ptr<VODAd>& shown)
    {
        slot = std::make_unique<VODSlot>();
        slot->webView()->setParent(&window);
        // The same bottom 50 pixels of the window as the fixture's own ad.
        slot->webView()->setFrame(QRectF(0, 430, 320, 50));
        slot->webView()->show();
        slot->finishedLoadingAdResponse(shown);
    }
    // The reports the slot's core page was sent, oldest first.
    QList<QVariantMap> reports() const
    {
        QList<QVariantMap> out;
        // After the slot is gone, its core page is read through lastCore, which the test must save
        // first.
        const auto core = slot ? slot->SDKCoreWebView() : lastCore;
        auto* page = core ? qobject_cast<platform::FakeWebView*>(core->webView()->webView()) : nullptr;
        if (!page)
            return out;
        for (const QString& script : page->evaluatedScripts()) {
            if (!script.startsWith(QLatin1String("VURE_updateActiveView(")))
                continue;
            EXPECT_TRUE(script.endsWith(QLatin1Char(')')));
            // The prefix "VURE_updateActiveView(" is 22 characters long. mid(22, size - 23) keeps
            // what lies between it and the closing parenthesis.
            const QString json = script.mid(22, script.size() - 23);
            const QVariantMap report = QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
            EXPECT_FALSE(report.isEmpty()) << qPrintable(script);
            out << report;
        }
        return out;
    }
    static QVariantMap unit(const QVariantMap& report)
    {
        const QVariantList units = report.value("units").toList();
        // Every report here is expected to carry exactly one unit.
        EXPECT_EQ(units.size(), 1);
        return units.value(0).toMap();
    }

    platform::FakeWebView::FactoryScope fakes;
    std::unique_ptr<VODSlot> slot;
    // Holds the slot's core web view so its scripts can still be read once the slot is destroyed.
    std::shared_ptr<VODSDKCoreWebView> lastCore;
};

TEST_F(SlotReports, EachSampleIsReportedAndTheLastSaysDone)
{
    auto shown = std::make_shared<VODAd>();
    // The text value mixes a closing script tag with both kinds of quote. Comparing activeViewJSON
    // against these configurations shows that such characters reach the page unchanged.
    shown->setActiveViewConfigurations(QVariantMap{{"unit", "u1"}, {"text", "</script>\"'"}});
    showAd(shown);
    slot->resetActiveViewReporting();
    ASSERT_TRUE(slot->activeViewMonitor());
    EXPECT_EQ(slot->activeViewMonitorSequenceNumber(), 1u);
    // sample() yields one report, and firing the timer that startMonitoring scheduled yields a
    // second, hence two.
    slot->activeViewMonitor()->sample();
    slot->activeViewMonitor()->startMonitoring();
    slot->activeViewMonitor()->updateViewBoundsTimer()->fire();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 2; }));
    const QVariantMap first = unit(reports().first());
    const auto box = [](double top, double bottom, double left, double right) {
        return QVariantMap{{"top", top}, {"bottom", bottom}, {"left", left}, {"right", right}};
    };
    // The web view's frame (0, 430, 320, 50) reported as top 430, bottom 480, left 0, right 320.
    EXPECT_EQ(first.value("adBox").toMap(), box(430, 480, 0, 320));
    EXPECT_EQ(first.value("isVisible").toString(), "1");
    EXPECT_EQ(first.value("isSubViewOfVisibleWindow").toString(), "1");
    EXPECT_EQ(first.value("adFormat").toString(), "interstitial_mb");
    // The first monitor's sequence number is 1, and the report's hashCode is 1 as well.
    EXPECT_EQ(first.value("hashCode").toInt(), 1);
    EXPECT_FALSE(first.value("vureVersion").toString().isEmpty());
    EXPECT_GE(first.value("timestamp").toDouble(), 0);
    // A missing timestamp would read as 0 and pass EXPECT_GE, so its presence is checked on its
    // own.
    EXPECT_TRUE(first.contains("timestamp"));
    EXPECT_TRUE(first.contains("viewBox"));
    EXPECT_TRUE(first.contains("globalVisibleBox"));
    EXPECT_EQ(first.value("activeViewJSON").toMap(), shown->activeViewConfigurations());
    EXPECT_FALSE(first.contains("doneReasonCode"));

    // Hidden, it reports itself invisible.
    slot->webView()->hide();
    slot->activeViewMonitor()->updateViewBoundsTimer()->fire();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 3; }));
    EXPECT_EQ(unit(reports().last()).value("isVisible").toString(), "0");

    // The slot going finishes the reporting with a last report.
    lastCore = slot->SDKCoreWebView();
    slot.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 4; }));
    // Destroying the slot sends a final report that carries doneReasonCode "u".
    EXPECT_EQ(unit(reports().last()).value("doneReasonCode").toString(), "u");
}

TEST_F(SlotReports, AnAdWithNothingToMeasureGetsNoMonitor)
{
    showAd(std::make_shared<VODAd>());
    slot->resetActiveViewReporting();
    // An ad with neither active view configurations nor MRAID gets no monitor and no core web
    // view.
    EXPECT_FALSE(slot->activeViewMonitor());
    EXPECT_FALSE(slot->SDKCoreWebView());
    auto richMedia = std::make_shared<VODAd>();
    richMedia->setMRAIDEnabled(true);
    showAd(richMedia);
    slot->resetActiveViewReporting();
    // With MRAID enabled, a monitor is made even without configurations.
    EXPECT_TRUE(slot->activeViewMonitor());
    // A rich-media ad hears its visibility from the core page.
    EXPECT_EQ(slot->SDKCoreWebView()->webView()->activeViewObserver(), slot.get());
}

// What the slot measures and reports of its ad is in the points of the
// screen: the numbers of a 320 x 480 window in one twice as large and in a
// wide one (scaled by its height, with bands at the sides).
TEST_F(SlotReports, TheAdIsMeasuredInPointsWhateverTheWindowsSize)
{
    const auto box = [](double top, double bottom, double left, double right) {
        return QVariantMap{{"top", top}, {"bottom", bottom}, {"left", left}, {"right", right}};
    };
    const auto rect = [](double x, double y, double w, double h) {
        return QVariantMap{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    for (const QSize& size : {QSize(320, 480), QSize(640, 960), QSize(1280, 720)}) {
        SCOPED_TRACE(size.width());
        ScaledWindow scaled(size);
        // The ad's lower 20 points lie outside its clipping superview.
        auto* clip = new platform::View(QRectF(0, 400, 320, 60));
        scaled.root->addSubview(clip);
        auto shown = std::make_shared<VODAd>();
        shown->setActiveViewConfigurations(QVariantMap{{"unit", "u1"}});
        shown->setSwipeToViewControllerConfigurations(VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations({}));
        slot = std::make_unique<VODSlot>();
        clip->addSubview(slot->webView());
        slot->webView()->setFrame(QRectF(0, 30, 320, 50));
        slot->finishedLoadingAdResponse(shown);
        slot->resetActiveViewReporting();
        ASSERT_TRUE(slot->activeViewMonitor());

        const qsizetype before = reports().size();
        slot->activeViewMonitor()->sample();
        // The same point numbers hold for all three window sizes, so the measurement is not in the
        // window's pixels.
        EXPECT_EQ(slot->activeViewMonitor()->monitoredViewVisibleBounds(), QRectF(0, 430, 320, 30));
        EXPECT_TRUE(slot->activeViewMonitor()->isMonitoredViewVisible());
        ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() > before; }));
        const QVariantMap report = unit(reports().last());
        EXPECT_EQ(report.value("adBox").toMap(), box(430, 480, 0, 320));
        EXPECT_EQ(report.value("globalVisibleBox").toMap(), box(430, 460, 0, 320));

        slot->didChangeDeviceOrientation();
        // After an orientation change, the creative's bounds are still the unclipped 50-point box
        // at y 430.
        EXPECT_EQ(slot->creativeViewBounds(), QRectF(0, 430, 320, 50));

        ASSERT_TRUE(slot->canEnableSwipeToViewController());
        testsupport::flushEvents();
        auto* page = qobject_cast<platform::FakeWebView*>(slot->webView()->webView());
        ASSERT_TRUE(page);
        QVariantMap visible;
        const QString prefix = QStringLiteral("VURE_ReceiveMessage('onAdVisible', ");
        for (const QString& script : page->evaluatedScripts())
            if (script.startsWith(prefix))
                visible = QJsonDocument::fromJson(script.mid(prefix.size()).chopped(2).toUtf8()).object().toVariantMap();
        EXPECT_EQ(visible.value("creativeFrame").toMap(), rect(0, 430, 320, 50));

        slot->setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), false);
        const QVariantMap parameters = slot->requestParameters();
        // ad_frame is the web view's frame inside its clip, at y 30, and ad_bounds is its own box
        // at the origin, both in points.
        EXPECT_EQ(parameters.value("ad_frame").toMap(), (QVariantMap{{"x", 0}, {"y", 30}, {"w", 320}, {"h", 50}}));
        EXPECT_EQ(parameters.value("ad_bounds").toMap(), (QVariantMap{{"x", 0}, {"y", 0}, {"w", 320}, {"h", 50}}));
        slot.reset();
    }
}

TEST(ActiveViewCommand, ThePageCallAndItsAbsence)
{
    // No parameters, and empty ones, both yield no command.
    EXPECT_FALSE(VODSlot::activeViewJSCommandWithParams(std::nullopt));
    EXPECT_FALSE(VODSlot::activeViewJSCommandWithParams(QVariantMap()));
    EXPECT_EQ(*VODSlot::activeViewJSCommandWithParams(QVariantMap{{"a", QString(QChar(0x2028))}}),
              QStringLiteral("VURE_updateActiveView({\"a\":\"\\u2028\"})"));
    // A negative width is normalised: x 10 with width -5 spans 5 to 10, so left is 5 and right is
    // 10. Top 20 plus height 30 gives bottom 50.
    EXPECT_EQ(VODSlot::dictionaryForBounds(QRectF(10, 20, -5, 30)),
              (QVariantMap{{"top", 20.0}, {"bottom", 50.0}, {"left", 5.0}, {"right", 10.0}}));
}

} // namespace
