#pragma once
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"

#include "platform/foundation/UrlOpener.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace clicks {

// A slot that counts what the opener tells it (pings are not sent).
class CountingSlot : public VODSlot {
public:
    int pings = 0, clicks = 0, leaves = 0, leavesDueToClick = 0;
    void pingClickURLs() override { ++pings; }
    void adWasClicked() override
    {
        ++clicks;
        VODSlot::adWasClicked();
    }
    void adWillLeaveApplication() override { ++leaves; }
    void willLeaveAppDueToClick() override
    {
        ++leavesDueToClick;
        VODSlot::willLeaveAppDueToClick();
    }
};

// The desktop: records what it is asked to open (through the allow-list).
class Desktop {
public:
    Desktop()
    {
        platform::UrlOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    ~Desktop() { platform::UrlOpener::setHandler({}); }
    QList<QUrl> opened;
};

// Every line the ads SDK writes to the publisher log.
struct PublisherLog : VODLogChecker {
    QStringList lines;
    void message(const QString& m) override { lines << m; }
    bool has(const QString& part) const
    {
        for (const QString& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
};

// A shown window with a root controller; animations off, so screens come
// and go at once.
class Screen {
public:
    Screen()
    {
        platform::View::setAnimationsEnabled(false);
        window = std::make_unique<platform::Window>();
        root = new platform::ViewController;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    ~Screen()
    {
        window.reset();
        testsupport::flushEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::View::setAnimationsEnabled(true);
    }
    // The controller on top of the root's stack.
    platform::ViewController* top() const
    {
        platform::ViewController* c = root;
        while (c && c->presentedViewController())
            c = c->presentedViewController();
        return c;
    }
    std::unique_ptr<platform::Window> window;
    QPointer<platform::ViewController> root;
};

// Dismissed controllers are deleted later; processing events alone does not
// run deferred deletions.
template <class T>
bool goneSoon(const QPointer<T>& p)
{
    return testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    });
}

} // namespace clicks
