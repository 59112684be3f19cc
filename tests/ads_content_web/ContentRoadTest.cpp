// Ad content end to end in the real web engine against the test ad server:
// a banner's creative expands and closes, its visibility is reported to a
// core page of its own, and its rich-media commands store a picture and
// create a calendar event. Fakes only where the desktop would be: the
// picture folder and the calendar folder are test folders.
#include "tests/ads_slot_web/WebRoadFixture.h"

#include "ads/core/VODBannerView.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/CalendarStore.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/EventEditViewController.h"
#include "platform/ui/PhotoAlbum.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

#include <QBuffer>
#include <QPushButton>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace webroad;

namespace {

// A creative that keeps the SDK events it hears, asks for the rich-media
// script, and sends what the test tells it as a page of its own would:
// by navigating to a message URL.
const std::string kCreative = R"(<html><head><script src='mraid.js'></script><script>
var events = [];
function VURE_ReceiveMessage(name, info) { events.push(name); }
function send(url) { location.href = url; }
</script></head><body style='margin:0;background:#0a0'>rich</body></html>)";

// SetUp gives each test a launched application with a visible window whose root controller hosts
// the banner. It also turns animations off and points the banner rich-media script path at a file
// served by the test server. TearDown dismisses leftover alerts, deletes the banner before its
// window, and then undoes the rest of SetUp.
class ContentRoad : public ::testing::Test, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        platform::View::setAnimationsEnabled(false);
        platform::Application::resetSharedInstance();
        platform::Application::shared().launch({});
        window = std::make_unique<platform::Window>();
        root = new platform::ViewController;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        server.setFile("mraid.js", "window.mraidImpl = 'banner';", "application/javascript");
        VODMRAIDInterceptor::setBannerImplementationPath(server.url(QStringLiteral("/files/mraid.js")));
    }
    void TearDown() override
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
        // banner is a QPointer, and deleting a null pointer does nothing, so tests that never
        // loaded a banner pass through here.
        delete banner.data();
        window.reset();
        // Flushed after the window is gone, so queued events and deferred deletions finish before
        // the shared application is reset.
        testsupport::flushEvents();
        VODMRAIDInterceptor::resetToDefaultPaths();
        platform::Application::resetSharedInstance();
        platform::View::setAnimationsEnabled(true);
    }
    // A banner in the root view that loads the named ad for its unit.
    void loadBanner(const QString& unit, const std::string& adName, bool autoClickProtected = false)
    {
        // The server answers the unit with a URL answer pointing at /ad/<adName>. With protection
        // on, an extra map turns on auto-click protection, under which commands wait for a touch.
        QVariantMap answer{{"kind", "url"}, {"url", server.url(QStringLiteral("/ad/") + QString::fromStdString(adName))}};
        if (autoClickProtected)
            answer.insert("extra", QVariantMap{{"enable_auto_click_protection", "1"}});
        server.setAnswer(unit, answer);
        banner = VODBannerView::initWithAdSize(kVODAdSizeBanner);
        banner->setAdUnitID(unit);
        banner->setRootViewController(root);
        banner->setDelegate(&events);
        root->view()->addSubview(banner);
        banner->setFrame(QRectF(0, 430, 320, 50));
        banner->loadRequest(VODRequest::request());
        // First the delegate must have heard one ad arrive, then the web view must have had its
        // load event, so every test starts with a rendered creative.
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
        ASSERT_TRUE(testsupport::waitUntil([&] { return banner->webView()->didReceiveLoadEvent(); }, kDeadline));
    }
    // Every ad body is the same creative; only the response headers differ.
    void setCreative(const std::string& name, const std::multimap<std::string, std::string>& headers = {})
    {
        AdServer::Ad ad;
        ad.body = kCreative;
        ad.headers = headers;
        server.setAd(name, ad);
    }
    // Runs a script in the banner's page and answers its result.
    QVariant run(VODWebView* view, const QString& script) { return testsupport::evaluated(*view, script, kDeadline); }
    // The page's event array comes back comma-joined and is split again. An empty array yields a
    // list of one empty string, which contains none of the event names.
    QStringList pageEvents(VODWebView* view) { return run(view, QStringLiteral("events.join(',')")).toString().split(','); }
    // The page sends a message, as a creative does.
    void send(const QString& url) { banner->webView()->evaluate(QStringLiteral("send('%1')").arg(url)); }
    // A touch of the user on the ad.
    void touchAd()
    {
        // The click lands at (5, 5) in the engine's input widget, inside the ad. The wait makes
        // sure the web view has registered the touch before any command that needs it is sent.
        QWidget* target = banner->webView()->webView()->inputTarget();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(testsupport::waitUntil([&] { return banner->webView()->touched(); }, kDeadline));
    }

    std::unique_ptr<platform::Window> window;
    platform::ViewController* root = nullptr;
    QPointer<VODBannerView> banner;
    BannerEvents events;
};

TEST_F(ContentRoad, ViewabilityIsSampledAndReportedToACorePageOfItsOwn)
{
    // Sampling at 0.1 and 0.3 s makes records arrive quickly; the unit must echo back the header's
    // JSON as activeViewJSON.
    server.setConstants({{"active_view_sampling_intervals", "[0.1, 0.3]"}});
    setCreative("measured", {{"X-Vure-ActiveView", R"({"unit":"av-1","rate":5})"}});
    loadBanner(QStringLiteral("viewability"), "measured");
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.records("activeview").size() >= 2; }, kDeadline));
    // The first unit of the first record describes the visible banner.
    const QVariantMap unit = server.records("activeview").front().value("units").toList().value(0).toMap();
    EXPECT_EQ(unit.value("adFormat").toString(), "banner_mb");
    EXPECT_EQ(unit.value("isVisible").toString(), "1");
    EXPECT_EQ(unit.value("isSubViewOfVisibleWindow").toString(), "1");
    EXPECT_EQ(unit.value("activeViewJSON").toMap(), (QVariantMap{{"unit", "av-1"}, {"rate", 5}}));
    EXPECT_EQ(unit.value("hashCode").toInt(), 1);
    EXPECT_FALSE(unit.value("vureVersion").toString().isEmpty());
    EXPECT_TRUE(unit.contains("timestamp"));
    // Each box is a map of exactly the four edges; QVariantMap keys come out sorted, hence that
    // order.
    for (const char* box : {"adBox", "globalVisibleBox", "viewBox"})
        EXPECT_EQ(unit.value(box).toMap().keys(), (QStringList{"bottom", "left", "right", "top"})) << box;
    // The ad box top is 430, the banner's y in the root view.
    EXPECT_EQ(unit.value("adBox").toMap().value("top").toDouble(), 430);
    EXPECT_FALSE(unit.contains("doneReasonCode"));
    // The page's answer came back through its iframe to the lent core page.
    VODSlot* slot = banner->slot();
    ASSERT_TRUE(slot->SDKCoreWebView());
    // The slot's core page hears the answer relayed from the ad's frame.
    EXPECT_TRUE(testsupport::waitUntil([&] { return slot->SDKCoreWebView()->webView()->activeViewVisibility(); }, kDeadline));

    // Hiding the banner must show up as isVisible "0" in the newest record. At least two records
    // already exist, so back() has one to read.
    banner->setHidden(true);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const auto records = server.records("activeview");
            return records.back().value("units").toList().value(0).toMap().value("isVisible").toString() == "0";
        },
        kDeadline));
}

TEST_F(ContentRoad, ARichMediaBannerExpandsFullScreenAndComesBack)
{
    // The refresh-rate header gives the slot a reload timer, which must stop while the ad is
    // expanded and run again after it closes.
    setCreative("rich", {{"X-Vure-Refresh-Rate", "60"}});
    loadBanner(QStringLiteral("expanding"), "rich");
    VODSlot* slot = banner->slot();
    ASSERT_TRUE(slot->isMRAIDEnabled());
    QPointer<VODWebView> adView = banner->webView();
    touchAd();

    send(QStringLiteral("vmsg://ad/open?a=expand"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return root->presentedViewController() != nullptr; }, kDeadline));
    QPointer<VODWebAppViewController> screen = qobject_cast<VODWebAppViewController*>(root->presentedViewController());
    ASSERT_TRUE(screen);
    // The presented screen takes the banner's own web view, not a copy.
    EXPECT_EQ(screen->webView(), adView.data()) << "the banner's own web view goes full screen";
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageEvents(adView).contains("onshow"); }, kDeadline));
    const QStringList shown = pageEvents(adView);
    // The page heard expanding before onshow, and it heard onshow only once.
    EXPECT_LT(shown.indexOf("expanding"), shown.indexOf("onshow"));
    EXPECT_EQ(shown.count("onshow"), 1);
    platform::Button* close = screen->closeButton();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->frame().size(), QSizeF(50, 50));
    EXPECT_EQ(close->accessibleName(), "Close Advertisement");
    EXPECT_FALSE(slot->hasReloadTimer()) << "no reload under a full-screen ad";

    send(QStringLiteral("vmsg://ad/close"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Deferred deletions are flushed on each poll, so the dismissed screen is actually
            // destroyed before the root is checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !root->presentedViewController();
        },
        kDeadline));
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageEvents(adView).contains("collapsed"); }, kDeadline));
    const QStringList closed = pageEvents(adView);
    // On close the page hears onhide before collapsed, and the web view is back in the banner,
    // visible, at its old 320×50 frame.
    EXPECT_LT(closed.indexOf("onhide"), closed.indexOf("collapsed"));
    ASSERT_TRUE(adView);
    EXPECT_EQ(adView->parentWidget(), static_cast<QWidget*>(banner.data()));
    EXPECT_FALSE(adView->isHidden());
    EXPECT_EQ(adView->frame(), QRectF(0, 0, 320, 50));
    EXPECT_TRUE(slot->hasReloadTimer()) << "the banner's reload timer runs again";
}

// A message URL with its parameters encoded as a page encodes them.
QString message(const QString& name, const QList<QPair<QString, QString>>& parameters)
{
    // Keys are used as written, while values are percent-encoded. "Shop & Co", for example,
    // becomes "Shop%20%26%20Co", so neither an ampersand nor a quote in a value can break the
    // query or the script that send() builds.
    QStringList query;
    for (const auto& [key, value] : parameters)
        query << key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return QStringLiteral("vmsg://ad/") + name + QLatin1Char('?') + query.join(QLatin1Char('&'));
}

TEST_F(ContentRoad, RichMediaCommandsOpenOnlyAfterATouchAndStoreTheirFiles)
{
    // Pictures land in a temporary album folder, which the QTemporaryDir removes when the test
    // ends.
    QTemporaryDir album;
    platform::PhotoAlbum::setDirectory(album.path());
    // An 8×8 solid red PNG, served by the test server, is what storePicture must fetch and store.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    server.setFile("red.png", png.toStdString(), "image/png");
    setCreative("commands");
    // The banner loads with auto-click protection on.
    loadBanner(QStringLiteral("commands"), "commands", true);
    const QString calendar = message(QStringLiteral("mraid"), {{"a", "createCalendarEvent"},
                                                               {"start", "2030-05-01T10:00:00+02:00"},
                                                               {"end", "2030-05-01T11:00:00+02:00"},
                                                               {"summary", "Doors open at 10"},
                                                               {"description", "Sale; today, only"},
                                                               {"location", "Shop & Co"}});
    const QString picture = message(QStringLiteral("mraid"), {{"a", "storePicture"},
                                                              {"iurl", server.url(QStringLiteral("/files/red.png"))}});
    // Saved events are written as .ics files into this folder.
    const QDir calendarFolder(platform::FileEventStore::defaultDirectory());
    // True once the root presents anything or any alert is up; these are the two ways a command
    // can open something.
    const auto somethingOpened = [&] {
        return root->presentedViewController() || !platform::AlertView::visibleAlerts().isEmpty();
    };

    // Protected and untouched: nothing opens.
    send(calendar);
    send(picture);
    // Before any touch, neither command opens anything within 1.5 s, and the picture is never even
    // fetched.
    EXPECT_TRUE(nothingMoreWithin(somethingOpened, 1500));
    EXPECT_EQ(server.fileRequests("red.png"), 0);
    // The blocked calendar was reported to the core page.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const QVariantMap& m : server.messages())
                if (m.value("name").toString() == "navigationBlocked")
                    return true;
            return false;
        },
        kDeadline));

    touchAd();
    send(calendar);
    ASSERT_TRUE(testsupport::waitUntil([&] { return root->presentedViewController() != nullptr; }, kDeadline));
    auto* editor = qobject_cast<platform::EventEditViewController*>(root->presentedViewController());
    ASSERT_TRUE(editor);
    // The editor takes its title from the description and its notes from the summary.
    EXPECT_EQ(editor->event().title, "Sale; today, only");
    EXPECT_EQ(editor->event().notes, "Doors open at 10");
    editor->saveButton()->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return calendarFolder.entryList({QStringLiteral("*.ics")}, QDir::Files).size() == 1; }, kDeadline));
    QFile ics(calendarFolder.filePath(calendarFolder.entryList({QStringLiteral("*.ics")}, QDir::Files).first()));
    ASSERT_TRUE(ics.open(QIODevice::ReadOnly));
    const QByteArray text = ics.readAll();
    EXPECT_TRUE(text.startsWith("BEGIN:VCALENDAR\r\n"));
    // SUMMARY carries the description with its semicolon and comma backslash-escaped, as iCalendar
    // text requires. The start of 10:00 at +02:00 is stored as 08:00 UTC, and the ampersand in
    // LOCATION stays as it is.
    EXPECT_TRUE(text.contains("\r\nSUMMARY:Sale\\; today\\, only\r\n"));
    EXPECT_TRUE(text.contains("\r\nDTSTART:20300501T080000Z\r\n"));
    EXPECT_TRUE(text.contains("\r\nLOCATION:Shop & Co\r\n"));
    EXPECT_TRUE(text.endsWith("END:VCALENDAR\r\n"));
    // The editor leaves by deferred deletion, so the poll flushes those and waits until the root
    // presents nothing before the picture command is sent.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !root->presentedViewController();
        },
        kDeadline));

    send(picture);
    // Storing a picture asks for permission first; button index 1 saves.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !platform::AlertView::visibleAlerts().isEmpty(); }, kDeadline));
    platform::AlertView* alert = platform::AlertView::visibleAlerts().first();
    EXPECT_EQ(alert->title(), "Permission");
    alert->dismissWithClickedButtonIndex(1); // "Save"
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDir(album.path()).entryList(QDir::Files).size() == 1; }, kDeadline));
    const QImage stored(QDir(album.path()).filePath(QDir(album.path()).entryList(QDir::Files).first()), "PNG");
    EXPECT_EQ(stored.size(), QSize(8, 8));
    // The stored file is the served 8×8 picture with its red pixels intact.
    EXPECT_EQ(QColor(stored.pixel(3, 3)), QColor(Qt::red));
    // Undoes the setDirectory call above before the temporary album folder is removed.
    platform::PhotoAlbum::setDirectory(QString());
}

TEST_F(ContentRoad, AMessageSentWhileTheAdRendersFailsNothing)
{
    // The refused navigation of a message ends its load as failed in the
    // engine; that is no failure of the ad.
    AdServer::Ad ad;
    // The head script sends a log message while the page is still rendering.
    ad.body = "<html><head><script>location.href = 'vmsg://ad/log?string=rendering';</script></head>"
              "<body style='margin:0;background:#00a'>ad</body></html>";
    server.setAd("eager", ad);
    QStringList lines;
    // Console lines are collected until the message is seen. The sink is removed while lines still
    // exists, since the lambda refers to it.
    const int sink = platform::addConsoleSink([&](const QString& line) { lines << line; });
    loadBanner(QStringLiteral("eager"), "eager");
    // The message did go out, from the page that was still rendering.
    EXPECT_TRUE(testsupport::waitUntil([&] { return lines.contains(QStringLiteral("rendering")); }, kDeadline));
    platform::removeConsoleSink(sink);
    // Within 1.5 s, no failure reaches the delegate and no second ad arrives, and the slot stays
    // ready.
    EXPECT_TRUE(nothingMoreWithin([&] { return !events.failures.isEmpty() || events.received > 1; }, 1500));
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateAdReady);
    EXPECT_TRUE(events.failures.isEmpty()) << events.failures.value(0);
}

} // namespace
