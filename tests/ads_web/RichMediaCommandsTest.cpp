// Rich-media commands: resize and calendar parameters, calendar files,
// stored pictures (a loopback server serves them), the swipe messages,
// the page's log and touches.
#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODSwipeToViewControllerVMSGHandler.h"
#include "ads/web/VODDefaultVMSGHandler.h"
#include "ads/web/VODMRAIDCalendarProperties.h"
#include "ads/web/VODMRAIDPicture.h"
#include "ads/web/VODMRAIDResizeProperties.h"
#include "ads/web/VODMRAIDVMSGHandler.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "platform/foundation/CalendarStore.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/EventEditViewController.h"
#include "platform/ui/PhotoAlbum.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// Builds a map whose values are all strings, so the parsers are tested on text rather than on
// numbers or booleans.
QVariantMap params(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    QVariantMap m;
    for (const auto& [k, v] : pairs)
        m.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return m;
}

// ------------------------------------------------------------ resize

TEST(ResizeProperties, AllSixKeysOrNothing)
{
    // All six keys are given as text; the parser turns width and height, including the fraction,
    // and the signed offsets into numbers.
    const QVariantMap full = params({{"width", "300"},
                                     {"height", "250.5"},
                                     {"offsetX", "-10"},
                                     {"offsetY", "20"},
                                     {"customClosePosition", "bottom-left"},
                                     {"allowOffscreen", "true"}});
    const auto p = VODMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(full);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), QSizeF(300, 250.5));
    EXPECT_EQ(p->offset(), QPointF(-10, 20));
    EXPECT_EQ(p->customClosePosition(), kVODMRAIDCustomClosePositionBottomLeft);
    EXPECT_TRUE(p->allowOffscreen());
    // Removing any one of the six keys makes the whole result empty.
    for (const char* key : {"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen"}) {
        QVariantMap missing = full;
        missing.remove(QString::fromUtf8(key));
        EXPECT_FALSE(VODMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(missing)) << key;
    }
    // The seven positions map to 0 through 6 in this order; an unknown name or an empty string
    // gives 0, the same as top-right.
    const QList<QPair<QString, int>> positions{{"top-right", 0}, {"top-center", 1},    {"top-left", 2},
                                               {"center", 3},    {"bottom-right", 4},  {"bottom-center", 5},
                                               {"bottom-left", 6}, {"middle", 0},      {"", 0}};
    for (const auto& [text, value] : positions)
        EXPECT_EQ(VODMRAIDCustomClosePositionWithString(text), value) << qPrintable(text);
}

// ------------------------------------------------------------ calendar

TEST(CalendarProperties, DatesMustParseAndEndAfterStart)
{
    // The start carries a +02:00 offset and the end is in UTC, so the comparisons below depend on
    // both being converted.
    const QVariantMap good = params({{"start", "2014-05-01T10:00:00+02:00"},
                                     {"end", "2014-05-01T11:30:00Z"},
                                     {"summary", "Sale"},
                                     {"description", "Big sale"},
                                     {"location", "Shop"}});
    const auto p = VODMRAIDCalendarProperties::initWithDictionary(good);
    ASSERT_TRUE(p);
    // 10:00 at +02:00 is 08:00 UTC, while the end stays at 11:30 UTC.
    EXPECT_EQ(p->startTime().toUTC(), QDateTime(QDate(2014, 5, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(p->endTime().toUTC(), QDateTime(QDate(2014, 5, 1), QTime(11, 30), Qt::UTC));
    // In the event, the description becomes the title and the summary becomes the notes, while the
    // location is copied as it is.
    const platform::CalendarEvent event = p->calendarEvent();
    EXPECT_EQ(event.title, "Big sale");
    EXPECT_EQ(event.notes, "Sale");
    EXPECT_EQ(event.location, "Shop");

    // Each of these is refused: a space instead of T, no seconds, no zone, a word, month 13, an
    // end one second before the 08:00 UTC start, and an empty start.
    const QList<QPair<const char*, const char*>> bad{
        {"start", "2014-05-01 10:00"},          {"start", "2014-05-01T10:00"},
        {"start", "2014-05-01T10:00:00"},       {"end", "tomorrow"},
        {"start", "2014-13-01T10:00:00Z"},      {"end", "2014-05-01T07:59:59Z"}, // before the start
        {"start", ""},
    };
    for (const auto& [key, value] : bad) {
        QVariantMap m = good;
        m.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        EXPECT_FALSE(VODMRAIDCalendarProperties::initWithDictionary(m)) << key << "=" << value;
    }
    // Every one of the five keys is required.
    for (const char* key : {"start", "end", "summary", "description", "location"}) {
        QVariantMap m = good;
        m.remove(QString::fromUtf8(key));
        EXPECT_FALSE(VODMRAIDCalendarProperties::initWithDictionary(m)) << key;
    }
}

// The content lines of an .ics file: unfolded, each checked for its
// length and ending on the way.
QStringList icsLines(const QByteArray& data)
{
    QStringList lines;
    QByteArray current;
    // Splitting on LF leaves a CR at the end of each line and an empty piece after the final CRLF,
    // which is skipped. The 75 limit counts the bytes of a line without its CR. A line starting
    // with a space continues the previous one and is joined without that space, so 'SUMMARY:ab'
    // followed by ' cd' gives 'SUMMARY:abcd'.
    for (const QByteArray& raw : data.split('\n')) {
        if (raw.isEmpty())
            continue;
        EXPECT_TRUE(raw.endsWith('\r')) << "lines end with CRLF";
        const QByteArray line = raw.chopped(1);
        EXPECT_LE(line.size(), 75) << line.constData();
        if (line.startsWith(' '))
            current += line.mid(1);
        else {
            if (!current.isEmpty())
                lines << QString::fromUtf8(current);
            current = line;
        }
    }
    // The last logical line has no following line to flush it, so it is added here.
    if (!current.isEmpty())
        lines << QString::fromUtf8(current);
    return lines;
}

// Returns the text after 'NAME:' on the first line that starts with it, or an empty string if no
// line does; a property written with parameters, as NAME;..., does not match.
QString icsValue(const QStringList& lines, const QString& name)
{
    for (const QString& l : lines)
        if (l.startsWith(name + QLatin1Char(':')))
            return l.mid(name.size() + 1);
    return QString();
}

// Reverses text escaping: backslash-n or backslash-N becomes a newline, a backslash before any
// other character yields that character, and a backslash at the very end is kept.
QString icsUnescaped(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text.at(++i);
            out += (n == QLatin1Char('n') || n == QLatin1Char('N')) ? QChar('\n') : n;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

TEST(CalendarFile, OneEscapedFoldedVEventInUTCWrittenWhole)
{
    QTemporaryDir dir;
    // The store writes into a Calendar folder inside a fresh temporary directory, so the single
    // .ics file can be found by listing that folder.
    platform::FileEventStore store(dir.path() + QStringLiteral("/Calendar"));
    platform::CalendarEvent event;
    // The title holds each character the format escapes: semicolon, comma, backslash and a
    // newline.
    event.title = QStringLiteral("Sale; 50% off, today\\only\nreally");
    event.location = QStringLiteral("Straße 1, Köln");
    // 200 two-byte characters overflow one 75-byte line, which forces folding, and the trailing
    // CRLF and END:VEVENT check that a line break in the text cannot close the event.
    event.notes = QString(200, QChar(0x00e9)) + QStringLiteral("\r\nEND:VEVENT");
    // 10:00 at +02:00, or 7200 seconds, must be written as 08:00Z, and the end one hour later as
    // 09:00Z.
    event.startDate = QDateTime(QDate(2014, 5, 1), QTime(10, 0), QTimeZone(7200));
    event.endDate = event.startDate.addSecs(3600);
    platform::Error error;
    ASSERT_TRUE(store.saveEvent(event, &error)) << qPrintable(error.description());
    const QStringList files = QDir(store.directory()).entryList({QStringLiteral("*.ics")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first(), event.eventIdentifier + QStringLiteral(".ics")) << "the file is named by the store alone";
    QFile file(QDir(store.directory()).filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = icsLines(file.readAll());
    EXPECT_EQ(lines.first(), "BEGIN:VCALENDAR");
    EXPECT_EQ(lines.last(), "END:VCALENDAR");
    EXPECT_EQ(lines.count("BEGIN:VEVENT"), 1);
    EXPECT_EQ(lines.count("END:VEVENT"), 1) << "ad text cannot end the event early";
    EXPECT_EQ(icsValue(lines, "DTSTART"), "20140501T080000Z");
    EXPECT_EQ(icsValue(lines, "DTEND"), "20140501T090000Z");
    EXPECT_EQ(icsValue(lines, "UID"), event.eventIdentifier);
    EXPECT_TRUE(icsValue(lines, "DTSTAMP").endsWith('Z'));
    // Semicolon, comma and backslash each get a backslash in front, and the newline becomes
    // backslash-n.
    EXPECT_EQ(icsValue(lines, "SUMMARY"), "Sale\\; 50% off\\, today\\\\only\\nreally");
    EXPECT_EQ(icsUnescaped(icsValue(lines, "SUMMARY")), QStringLiteral("Sale; 50% off, today\\only\nreally"));
    EXPECT_EQ(icsUnescaped(icsValue(lines, "LOCATION")), event.location);
    // The CRLF in the notes comes back as a single newline, and the long text survives unfolding
    // whole.
    EXPECT_EQ(icsUnescaped(icsValue(lines, "DESCRIPTION")), QString(200, QChar(0x00e9)) + "\nEND:VEVENT");

    // An event whose end comes first is refused and writes nothing.
    platform::CalendarEvent backwards = event;
    // One second before the start: saveEvent returns false and the folder still holds only the
    // first file.
    backwards.endDate = event.startDate.addSecs(-1);
    EXPECT_FALSE(store.saveEvent(backwards, &error));
    EXPECT_EQ(QDir(store.directory()).entryList({QStringLiteral("*.ics")}, QDir::Files).size(), 1);
}

TEST(CalendarEditor, SaveWritesToItsStoreAndCancelWritesNothing)
{
    // Records the action codes the editor reports, in order.
    struct Delegate : platform::EventEditViewDelegate {
        QList<int> actions;
        void eventEditViewControllerDidCompleteWithAction(platform::EventEditViewController&, int action) override
        {
            actions << action;
        }
    } delegate;
    platform::FakeEventStore store;
    platform::CalendarEvent event;
    event.title = QStringLiteral("Sale");
    event.startDate = QDateTime(QDate(2014, 5, 1), QTime(10, 0), Qt::UTC);
    event.endDate = event.startDate.addSecs(600);
    {
        platform::EventEditViewController editor(&store);
        editor.setEvent(event);
        editor.setEditViewDelegate(&delegate);
        editor.view();
        editor.cancelButton()->click();
    }
    EXPECT_TRUE(store.savedEvents().isEmpty());
    platform::EventEditViewController editor(&store);
    editor.setEvent(event);
    editor.setEditViewDelegate(&delegate);
    editor.view();
    editor.saveButton()->click();
    ASSERT_EQ(store.savedEvents().size(), 1);
    EXPECT_EQ(store.savedEvents().first().title, "Sale");
    EXPECT_EQ(store.savedEvents().first().startDate, event.startDate);
    // One callback per editor: cancel from the first and save from the second.
    EXPECT_EQ(delegate.actions, (QList<int>{platform::EventEditViewActionCanceled, platform::EventEditViewActionSaved}));
}

// ------------------------------------------------------------ pictures

class Pictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved pictures go to the temporary album rather than the default folder.
        platform::PhotoAlbum::setDirectory(album.path());
        httplib::Server& s = server.server();
        s.Get("/red.png", [](const httplib::Request&, httplib::Response& res) {
            // A 4x3 red PNG encoded in memory, so the stored file can be checked for its size and
            // colour.
            QImage image(4, 3, QImage::Format_RGB32);
            image.fill(Qt::red);
            QByteArray png;
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            image.save(&b, "PNG");
            res.set_content(png.toStdString(), "image/png");
        });
        // An HTML page, a 404, a body one byte over the size limit and a redirect to a file URL;
        // each of these must end in a failure.
        s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>no picture</body></html>", "text/html");
        });
        s.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(VODMRAIDPicture::kMaximumPictureBytes + 1, 'x'), "image/png");
        });
        s.Get("/elsewhere.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server.start();
    }
    void TearDown() override
    {
        // Dismisses any alert a failing test left open and restores the default album folder.
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
        platform::PhotoAlbum::setDirectory(QString());
    }
    QStringList storedFiles() const { return QDir(album.path()).entryList(QDir::Files); }
    // Asks for the picture through the handler and answers the alert.
    void store(VODMRAIDVMSGHandler& handler, const QString& iurl, int button = 1)
    {
        handler.handleRequest(QUrl(QStringLiteral("vmsg://ad/mraid?a=storePicture&iurl=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(iurl))),
                              nullptr);
        const QList<platform::AlertView*> alerts = platform::AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first()->title(), "Permission");
        EXPECT_EQ(alerts.first()->message(), "The ad is requesting to save an image in your photo album.");
        EXPECT_EQ(alerts.first()->buttonTitles(), (QStringList{"Cancel", "Save"}));
        alerts.first()->dismissWithClickedButtonIndex(button);
    }

    QTemporaryDir album;
    testsupport::LoopbackServer server;
};

TEST_F(Pictures, SaveStoresAPNGAndCancelStoresNothing)
{
    VODMRAIDVMSGHandler handler(nullptr);
    const QString url = server.url(QStringLiteral("/red.png")).toString();
    store(handler, url, 0);
    EXPECT_TRUE(storedFiles().isEmpty());
    // A cancelled URL stays pending: asking again shows nothing.
    handler.handleRequest(QUrl(QStringLiteral("vmsg://ad/mraid?a=storePicture&iurl=") + url), nullptr);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty());

    // A new handler has nothing pending, so it asks again.
    VODMRAIDVMSGHandler other(nullptr);
    store(other, url);
    // The download finishes asynchronously, and an empty pending list marks its end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return other.pendingPictureDownloads().isEmpty(); }));
    ASSERT_EQ(storedFiles().size(), 1);
    EXPECT_TRUE(storedFiles().first().endsWith(".png"));
    // The stored file reads back as the same 4x3 red PNG.
    QImage stored(QDir(album.path()).filePath(storedFiles().first()), "PNG");
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(4, 3));
    EXPECT_EQ(QColor(stored.pixel(0, 0)), QColor(Qt::red));
}

TEST_F(Pictures, FailuresAreReportedAsFailuresAndStoreNothing)
{
    struct Recorder : VODMRAIDPictureDelegate {
        QStringList stored, failed;
        void MRAIDPictureDidStorePictureWithURL(VODMRAIDPicture&, const QUrl& url) override { stored << url.path(); }
        void MRAIDPictureFailedToStorePictureWithURL(VODMRAIDPicture&, const QUrl& url, const QString& message) override
        {
            failed << url.path();
            // Each failure message starts with the URL that failed.
            EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to load ") + url.toString() + ". Error: "))
                << qPrintable(message);
        }
    } recorder;
    // Each case must end in exactly one failure for its own path; a store would end the wait with
    // failed still empty, and the check would fail.
    for (const char* path : {"/page.html", "/missing.png", "/huge.png", "/elsewhere.png"}) {
        VODMRAIDPicture picture(server.url(QString::fromUtf8(path)));
        picture.setDelegate(&recorder);
        picture.downloadImageWithURL(picture.pictureURL());
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.failed.size() + recorder.stored.size() > 0; })) << path;
        EXPECT_EQ(recorder.failed, QStringList{QString::fromUtf8(path)});
        recorder.failed.clear();
    }
    // A folder that cannot be made fails the save, not silently.
    QFile blocker(album.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::PhotoAlbum::setDirectory(blocker.fileName() + QStringLiteral("/pictures"));
    VODMRAIDPicture picture(server.url(QStringLiteral("/red.png")));
    picture.setDelegate(&recorder);
    picture.downloadImageWithURL(picture.pictureURL());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.failed.isEmpty(); }));
    EXPECT_TRUE(recorder.stored.isEmpty());
    EXPECT_EQ(storedFiles(), QStringList{QStringLiteral("file")});
}

TEST_F(Pictures, OnlyWebPicturesAreAskedFor)
{
    VODMRAIDVMSGHandler handler(nullptr);
    // Local files, data and javascript URLs, an empty or unparsable value, and ftp even on the
    // loopback host are all refused before any alert, and nothing is left pending.
    for (const char* iurl : {"file:///etc/passwd", "data:image/png;base64,AAAA", "javascript:1", "", "not a url",
                             "ftp://127.0.0.1/x.png"}) {
        handler.handleRequest(QUrl(QStringLiteral("vmsg://ad/mraid?a=storePicture&iurl=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(iurl)))),
                              nullptr);
        EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty()) << iurl;
    }
    EXPECT_TRUE(handler.pendingPictureDownloads().isEmpty());
}

TEST(PhotoAlbumFolder, TheXDGPicturesFolderUnderTheTestsOwnHome)
{
    // Clearing the directory brings back the default folder.
    platform::PhotoAlbum::setDirectory(QString());
    const QString dir = platform::PhotoAlbum::directory();
    EXPECT_FALSE(dir.isEmpty());
    // The folder lies under HOME, and the next check puts HOME under the temporary path, so the
    // default folder is inside the temporary path too.
    EXPECT_TRUE(dir.startsWith(QString::fromLocal8Bit(qgetenv("HOME")))) << qPrintable(dir);
    // The test main's throw-away home, never a real user's.
    EXPECT_TRUE(QString::fromLocal8Bit(qgetenv("HOME")).startsWith(QDir::tempPath()));
}

// ------------------------------------------------------------ swipe

class SwipeMessages : public ::testing::Test {
protected:
    void SetUp() override { emptyWebViewCache(); }
    void TearDown() override { emptyWebViewCache(); }
    platform::FakeWebView::FactoryScope fakes;
};

TEST_F(SwipeMessages, DirectionAndDraggingGoIntoTheAdsSettings)
{
    auto slot = std::make_unique<VODSlot>();
    auto ad = std::make_shared<VODAd>();
    // A duration of 0 is read back as 1.0, and so is the negative one in a later test.
    ad->setSwipeToViewControllerConfigurations(
        VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations({{"swipe_animation_transition_duration", 0}}));
    slot->finishedLoadingAdResponse(ad);
    VODSwipeToViewControllerVMSGHandler handler(slot.get());
    const auto config = ad->swipeToViewControllerConfigurations();
    EXPECT_EQ(config->swipeAnimationTransitionDuration(), 1.0);
    // Each message sets both fields. top_to_bottom gives 1, bottom_to_top gives 2, and any other
    // direction or none gives 0. ad_draggable is true only for 1, so 'yes' counts as false.
    const QList<QPair<QString, QPair<int, bool>>> table{
        {"swipe_direction=top_to_bottom&ad_draggable=1", {1, true}},
        {"swipe_direction=bottom_to_top&ad_draggable=0", {2, false}},
        {"swipe_direction=sideways&ad_draggable=1", {0, true}},
        {"ad_draggable=yes", {0, false}},
    };
    for (const auto& [query, expected] : table) {
        // Every message is reported as handled.
        EXPECT_TRUE(handler.handleRequest(QUrl("vmsg://ad/enableSwipeToViewController?" + query), nullptr));
        EXPECT_EQ(config->swipeDirection(), expected.first) << qPrintable(query);
        EXPECT_EQ(config->isAdDraggable(), expected.second) << qPrintable(query);
    }
    // Disabling sets the direction back to 0 and turns dragging off.
    EXPECT_TRUE(handler.handleRequest(QUrl("vmsg://ad/disableSwipeToViewController"), nullptr));
    EXPECT_EQ(config->swipeDirection(), 0);
    EXPECT_FALSE(config->isAdDraggable());
}

TEST_F(SwipeMessages, AnAdWithoutSettingsOrAGoneSlotIsLeftAlone)
{
    auto slot = std::make_unique<VODSlot>();
    slot->finishedLoadingAdResponse(std::make_shared<VODAd>());
    VODSwipeToViewControllerVMSGHandler handler(slot.get());
    // The message is handled, but since the ad has no swipe settings, the slot does not turn swipe
    // on.
    EXPECT_TRUE(handler.handleRequest(QUrl("vmsg://ad/enableSwipeToViewController?swipe_direction=top_to_bottom"), nullptr));
    EXPECT_FALSE(slot->swipeToViewControllerEnabled());
    // After the slot is destroyed, both messages are still reported as handled.
    slot.reset();
    EXPECT_TRUE(handler.handleRequest(QUrl("vmsg://ad/enableSwipeToViewController?swipe_direction=top_to_bottom"), nullptr));
    EXPECT_TRUE(handler.handleRequest(QUrl("vmsg://ad/disableSwipeToViewController"), nullptr));
}

TEST(SwipeSettings, RectanglesAndWrongKinds)
{
    const auto c = VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(
        {{"app_store_product_id", "123"},
         {"swipeable_rectangles",
          QVariantList{QVariantMap{{"x", 0}, {"y", 0}, {"width", 10}},
                       QVariantMap{{"x", 1}, {"y", 2}, {"width", 30}, {"height", 40}}, QString("x")}},
         {"swipe_event_creative_metadata", QVariantMap{{"k", "v"}}},
         {"swipe_animation_transition_duration", -2}});
    ASSERT_TRUE(c);
    // The product number must be a number: the string 123 gives an invalid value, while the 7
    // below is kept.
    EXPECT_FALSE(c->swipeableInAppStoreProductID().isValid()) << "a string is no product number";
    ASSERT_TRUE(c->swipeableRectangles());
    // The rectangle without a height and the string entry are dropped, which leaves only the
    // complete rectangle.
    EXPECT_EQ(*c->swipeableRectangles(), QList<QRectF>{QRectF(1, 2, 30, 40)});
    EXPECT_EQ(c->swipeEventCreativeMetadata()->value("k").toString(), "v");
    // A negative duration also reads as 1.0, and the unset direction and dragging default to 0 and
    // false.
    EXPECT_EQ(c->swipeAnimationTransitionDuration(), 1.0);
    EXPECT_EQ(c->swipeDirection(), 0);
    EXPECT_FALSE(c->isAdDraggable());
    const auto none = VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(
        {{"swipeable_rectangles", QVariantList{QVariantMap{{"x", 0}}}}, {"app_store_product_id", 7}});
    // When no entry is a complete rectangle, there is no list at all rather than an empty one.
    EXPECT_FALSE(none->swipeableRectangles());
    EXPECT_EQ(none->swipeableInAppStoreProductID().toInt(), 7);
}

// ------------------------------------------------------------ log, touch

TEST(PageMessages, LogWritesThePagesTextAsItIs)
{
    QStringList lines;
    // Collects each line that reaches the console until the sink is removed.
    const int sink = platform::addConsoleSink([&](const QString& line) { lines << line; });
    VODDefaultVMSGHandler handler;
    // The logged string holds percent sequences and an encoded newline.
    handler.handleRequest(QUrl(QStringLiteral("vmsg://ad/log?string=%25s%25s%25n%25x%0Afake")), nullptr);
    platform::removeConsoleSink(sink);
    ASSERT_EQ(lines.size(), 1);
    // The percent sequences come out literally, and the newline is written as backslash-n, which
    // keeps the entry on one line.
    EXPECT_EQ(lines.first(), QStringLiteral("%s%s%n%x\\nfake"));
}

} // namespace
