/*
 * Covers the bridge between ad pages and the SDK: vmsg URLs are parsed into a notification name
 * and parameters, and JavaScript call text is built to send back to a page. The SDK's notification
 * centre is separate from the app's default one, so page messages reach only the SDK's observers.
 * Delayed posts and script notifications reach their target only on a later pass of the event
 * loop, not within the posting call.
 */
#include "ads/web/VODNotification.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One URL, whether it must yield a notification, and if so the expected name and parameters.
struct ParseCase {
    const char* url;
    bool isMessage;
    const char* name;
    QVariantMap parameters;
};

// Without it the case is printed from its raw bytes, padding and all.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.url; }

class MessageParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MessageParsing, NameAndParametersFromTheURL)
{
    const ParseCase& c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    // A URL that is not a message gives no value, so a has_value mismatch ends the case.
    const std::optional<VODNotification> note = VODNotification::initWithNotificationURL(url);
    ASSERT_EQ(note.has_value(), c.isMessage) << c.url;
    if (!note)
        return;
    EXPECT_EQ(note->name(), QString::fromUtf8(c.name));
    EXPECT_EQ(note->parameters(), c.parameters);
}

// The scheme is matched without case and the host is ignored; a URL with no path, with only a
// slash, or with another scheme is not a message. The name is the whole decoded path, slashes
// included. A repeated key keeps its last value, ';' separates pairs like '&', and an empty value
// is kept. Keys and values are percent-decoded. A pair without exactly one '=', or a value that is
// not valid UTF-8, leaves no parameters at all.
INSTANTIATE_TEST_SUITE_P(
    Urls, MessageParsing,
    ::testing::Values(
        ParseCase{"VMSG://anyhost/log?string=hi", true, "log", {{"string", "hi"}}},
        ParseCase{"vmsg://h", false, "", {}},
        ParseCase{"vmsg://h/", false, "", {}},
        ParseCase{"http://h/log?string=hi", false, "", {}},
        ParseCase{"vmsg://h/a/b", true, "a/b", {}},
        ParseCase{"vmsg://h/m?x=1&x=2", true, "m", {{"x", "2"}}},
        ParseCase{"vmsg://h/m?x=1;y=2", true, "m", {{"x", "1"}, {"y", "2"}}},
        ParseCase{"vmsg://h/m?x&y=1=2", true, "m", {}},
        ParseCase{"vmsg://h/m?x=", true, "m", {{"x", ""}}},
        ParseCase{"vmsg://h/m?%41=v%20w", true, "m", {{"A", "v w"}}},
        ParseCase{"vmsg://h/m?k=%FF", true, "m", {}},
        ParseCase{"vmsg://h/caf%C3%A9", true, "caf\xC3\xA9", {}}));

// A null or an empty name gives no notification; a valid one starts with no parameters and
// describes itself with its address, name and parameters.
TEST(VODNotification, NeedsAName)
{
    EXPECT_FALSE(VODNotification::initWithName(QString()));
    EXPECT_FALSE(VODNotification::initWithName(QStringLiteral("")));
    const auto note = VODNotification::initWithName(QStringLiteral("n"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->parameters().isEmpty());
    EXPECT_TRUE(note->description().contains(QLatin1String("name:n parameters:")));
    EXPECT_TRUE(note->description().startsWith(QLatin1String("<VODNotification: 0x")));
}

// Without parameters the call has one argument, and with them a JSON object follows. A NaN, which
// JSON cannot hold, leaves the second argument empty after the comma.
TEST(VODNotificationCenter, PageCallTexts)
{
    EXPECT_EQ(VODNotificationCenter::JSCommandForNotificationName(QStringLiteral("onshow"), std::nullopt),
              QStringLiteral("VURE_ReceiveMessage('onshow');"));
    EXPECT_EQ(VODNotificationCenter::JSCommandForNotificationName(QStringLiteral("openableURLs"),
                                                                   QVariantMap{{QStringLiteral("tel://"), true}}),
              QStringLiteral("VURE_ReceiveMessage('openableURLs', {\"tel://\":true});"));
    // A value JSON cannot carry leaves the second argument empty.
    EXPECT_EQ(VODNotificationCenter::JSCommandForNotificationName(QStringLiteral("x"),
                                                                   QVariantMap{{QStringLiteral("n"), std::nan("")}}),
              QStringLiteral("VURE_ReceiveMessage('x', );"));
}

TEST(VODNotificationCenter, IsTheSDKsOwnCentre)
{
    // A page's message never reaches the app's centre.
    int appHeard = 0, sdkHeard = 0;
    QVariantMap info;
    auto& app = platform::NotificationCenter::defaultCenter();
    auto& sdk = VODNotificationCenter::defaultCenter();
    // The same name is observed on both centres, so a delivery to the wrong centre would show up
    // in appHeard.
    const auto t1 = app.addObserver(this, QStringLiteral("NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF"),
                                    [&](const platform::Notification&) { ++appHeard; });
    const auto t2 = sdk.addObserver(this, QStringLiteral("NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF"),
                                    [&](const platform::Notification& n) {
                                        ++sdkHeard;
                                        info = n.userInfo;
                                    });
    // A vmsg URL is delivered by the SDK centre only, with its query as the userInfo.
    sdk.postNotificationFromURL(QUrl(QStringLiteral("vmsg://x/NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF?k=v")), nullptr);
    EXPECT_EQ(appHeard, 0);
    EXPECT_EQ(sdkHeard, 1);
    EXPECT_EQ(info, (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
    // An http URL is not a message and delivers nothing.
    sdk.postNotificationFromURL(QUrl(QStringLiteral("http://x/NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF")), nullptr);
    EXPECT_EQ(sdkHeard, 1);
    app.removeObserver(t1);
    sdk.removeObserver(t2);
}

TEST(VODNotificationCenter, DelayedPostArrivesOnTheMainLoopLater)
{
    auto& sdk = VODNotificationCenter::defaultCenter();
    int heard = 0;
    const void* object = nullptr;
    int marker = 0;
    const auto t = sdk.addObserver(this, QStringLiteral("late"), [&](const platform::Notification& n) {
        ++heard;
        object = n.object;
    });
    // Even with this negative third argument, the post is not delivered before the call returns;
    // it arrives later and carries the given object.
    sdk.postNotificationFromURL(QUrl(QStringLiteral("vmsg://x/late")), &marker, -3);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard == 1; }));
    EXPECT_EQ(object, &marker);
    sdk.removeObserver(t);
}

TEST(VODNotificationCenter, ScriptNotificationIsEvaluatedAfterThePostReturns)
{
    emptyWebViewCache();
    platform::FakeWebView::FactoryScope fakes;
    VODWebView view(QRectF(0, 0, 320, 50));
    auto* page = fakes.last();
    ASSERT_TRUE(page);
    // Scripts evaluated while the view was set up are cleared, so only this notification's script
    // is compared.
    page->clearEvaluatedScripts();
    VODNotificationCenter::defaultCenter().postJSNotification(QStringLiteral("onhide"), std::nullopt, &view);
    EXPECT_TRUE(page->evaluatedScripts().isEmpty());
    // Nothing is evaluated during the post; the single script arrives on a later pass of the event
    // loop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !page->evaluatedScripts().isEmpty(); }));
    EXPECT_EQ(page->evaluatedScripts(), QStringList{QStringLiteral("VURE_ReceiveMessage('onhide');")});
}

} // namespace
