#pragma once
#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODBannerView.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODSwipeToViewControllerVMSGHandler.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewControllerTransitioning.h"
#include "platform/ui/Window.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>

#include <memory>

namespace swipetest {

// Frames compared to a hundredth of a point.
inline bool near(const QRectF& a, const QRectF& b)
{
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 && std::abs(a.width() - b.width()) < 0.01 &&
           std::abs(a.height() - b.height()) < 0.01;
}

// The pictures of ads lying in a widget.
inline QList<platform::SnapshotView*> pictures(QWidget* in)
{
    QList<platform::SnapshotView*> out;
    for (QObject* o : in->children())
        if (auto* s = qobject_cast<platform::SnapshotView*>(o); s && !s->isHidden())
            out.append(s);
    return out;
}

// A shown 320 x 480 window whose root screen holds a real banner; the
// banner's slot has an ad with the given swipe settings. Web views are
// fakes; the monotonic clock is a fake the test moves.
class SwipeScreen {
public:
    explicit SwipeScreen(const QVariantMap& settings, const QRectF& bannerFrame = QRectF(0, 100, 320, 50))
    {
        // Web views kept for reuse by earlier tests are no fakes.
        emptyWebViewCache();
        platform::MonotonicClock::setShared(&clock);
        platform::Application::resetSharedInstance();
        VODApplication::resetSharedInstance();
        window = std::make_unique<platform::Window>();
        root = new platform::ViewController;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        banner = VODBannerView::initWithAdSize(kVODAdSizeBanner);
        banner->setRootViewController(root);
        root->view()->addSubview(banner);
        banner->platform::View::setFrame(bannerFrame);
        ad = std::make_shared<VODAd>();
        ad->setSwipeToViewControllerConfigurations(VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(settings));
        banner->slot()->finishedLoadingAdResponse(ad);
        testsupport::flushEvents();
    }
    ~SwipeScreen()
    {
        window.reset();
        delete root;
        testsupport::flushEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        emptyWebViewCache();
        VODApplication::resetSharedInstance();
        platform::MonotonicClock::setShared(nullptr);
    }

    VODSlot* slot() const { return banner->slot(); }
    QWidget* screen() const { return window->screen(); }
    // The creative's message.
    void send(const QString& message)
    {
        VODSwipeToViewControllerVMSGHandler handler(slot());
        handler.handleRequest(QUrl(QStringLiteral("vmsg://ad/") + message), slot()->webView());
    }
    // What the page was told, in order.
    QStringList pageCalls() const
    {
        testsupport::flushEvents();
        auto* page = qobject_cast<platform::FakeWebView*>(slot()->webView()->webView());
        QStringList out;
        for (const QString& s : page ? page->evaluatedScripts() : QStringList())
            if (s.startsWith(QLatin1String("VURE_ReceiveMessage('onSwipe")))
                out << s;
        return out;
    }

    platform::FakeWebView::FactoryScope fakes;
    platform::FakeMonotonicClock clock;
    std::unique_ptr<platform::Window> window;
    platform::ViewController* root = nullptr;
    VODBannerView* banner = nullptr;
    std::shared_ptr<VODAd> ad;
};

// One finger on the window's screen, as the window system delivers it: the
// widget under the first touch gets every event of the sequence. Points of
// the screen; a fake clock, if given, moves 20 ms before each move.
class Finger {
public:
    explicit Finger(QWidget* screen, platform::FakeMonotonicClock* clock = nullptr) : screen_(screen), clock_(clock) {}

    void down(const QPointF& p)
    {
        target_ = screen_->childAt(platform::View::pixelsFromPoints(QRectF(p, QSizeF())).topLeft().toPoint());
        if (!target_)
            target_ = screen_;
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    }
    void move(const QPointF& p)
    {
        if (clock_)
            clock_->advance(0.02);
        send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    }
    void up(const QPointF& p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void tap(const QPointF& p)
    {
        down(p);
        up(p);
    }
    QWidget* target() const { return target_; }

private:
    void send(QEvent::Type type, const QPointF& p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF pixels = platform::View::pixelsFromPoints(QRectF(p, QSizeF())).topLeft();
        const QPointF local = target_->mapFrom(screen_, pixels);
        QMouseEvent e(type, local, target_->mapToGlobal(local), button, buttons, Qt::NoModifier);
        e.setTimestamp(++timestamp_);
        QApplication::sendEvent(target_, &e);
    }

    QWidget* screen_;
    platform::FakeMonotonicClock* clock_;
    QWidget* target_ = nullptr;
    quint64 timestamp_ = 0;
};

} // namespace swipetest
