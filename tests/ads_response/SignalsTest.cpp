/*
 * Tests the signal collector against fake clock, device, battery and reachability sources that the
 * fixture installs as shared instances. Each TEST_F resets the collector and shared device first,
 * so usage times, touches and device IDs start empty. The helper tests cover call-stack parsing,
 * view walking and ad visibility, including point conversion at several window sizes. parseMessage
 * and openMessage undo the sealing and the varint encoding, so the request-parameter test can read
 * each gathered field back.
 */
#include "ads/core/SimpleWireFormat.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODSignalGatherer.h"
#include "ads/core/VODSignalSealing.h"
#include "ads/core/VODViewUtilities.h"

#include "platform/foundation/Application.h"
#include "platform/media/Battery.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NetworkReachability.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QFrame>
#include <QLabel>
#include <QTimeZone>
#include <QUuid>
#include <QWidget>

#include <map>
#include <optional>

namespace {

// Fixture that installs the fakes before every test and detaches them afterwards, so no test sees
// another's device, clock or collector state.
class SignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock starts in UTC, so the time zone signal begins at an offset of zero.
        clock_.set(QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc()));
        platform::Clock::setShared(&clock_);
        platform::DeviceInfo::setShared(&device_);
        platform::Battery::setShared(&battery_);
        platform::NetworkReachability::setSource(&reachability_);
        // The shared device and collector are rebuilt, so a collector started or an ID cached in
        // an earlier test does not carry over.
        VODDevice::resetSharedInstance();
        VODResetSignalCollectorForTesting();
    }
    void TearDown() override
    {
        // The collector is reset while the fakes are still installed, and only then are the
        // sources detached; Config overrides are cleared for the sealing-failure test.
        VODResetSignalCollectorForTesting();
        platform::NetworkReachability::setSource(nullptr);
        platform::Battery::setShared(nullptr);
        platform::DeviceInfo::setShared(nullptr);
        platform::Clock::setShared(nullptr);
        platform::Config::clearOverrides();
        VODDevice::resetSharedInstance();
    }

    platform::FixedClock clock_;
    platform::FakeDeviceInfo device_;
    platform::FakeBattery battery_;
    platform::FakeNetworkReachabilitySource reachability_;
};

TEST_F(SignalsTest, UsageTimesFollowTheLifeCycle)
{
    int start = 0, sinceStart = 0, sinceActive = 0;
    // Before vod_gig starts the collector, every output is -1, the return value is -1 and the app
    // does not count as active.
    EXPECT_EQ(GetAppUsageTime(&start, &sinceStart, &sinceActive), -1);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(sinceStart, -1);
    EXPECT_EQ(sinceActive, -1);
    EXPECT_EQ(IsAppActive(), 0);

    // The first vod_gig starts the collector with its SDK version text, and the app counts as
    // active from that moment.
    vod_gig("v1");
    EXPECT_TRUE(vod_collectorStarted());
    EXPECT_EQ(IsAppActive(), 1);
    clock_.advanceSeconds(30);
    // The return value is the time since the app became active: 30 s here, equal to the time since
    // start.
    EXPECT_EQ(GetAppUsageTime(&start, &sinceStart, &sinceActive), 30);
    EXPECT_EQ(sinceStart, 30);

    // Once the app resigns active, the call returns -1 while the time since start keeps running
    // (30 + 10 = 40).
    platform::Application::shared().launch();
    platform::Application::shared().resignActive();
    clock_.advanceSeconds(10);
    EXPECT_EQ(IsAppActive(), 0);
    EXPECT_EQ(GetAppUsageTime(&start, &sinceStart, &sinceActive), -1);
    EXPECT_EQ(sinceStart, 40);
    // Becoming active again restarts only the active timer: 5 s since active, 45 s since start.
    platform::Application::shared().becomeActive();
    clock_.advanceSeconds(5);
    EXPECT_EQ(GetAppUsageTime(&start, &sinceStart, &sinceActive), 5);
    EXPECT_EQ(sinceStart, 45);
    vod_gig("v2"); // later calls change nothing
    EXPECT_EQ(vod_collectorSDKVersion(), "v1");
    // The Application singleton is reset so its life-cycle state does not leak into the next test.
    platform::Application::resetSharedInstance();
}

TEST_F(SignalsTest, TouchesBatteryNetworkScreenAndZone)
{
    vod_htg(10, 20, 300);
    // A touch with a duration of -1 is not recorded, so the last touch is still (10, 20, 300).
    vod_htg(11, 21, -1);
    intptr_t x = 0, y = 0, d = 0;
    GetLastTouch(&x, &y, &d);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(d, 300);

    battery_.level = 0.57f;
    battery_.state = platform::Battery::StateCharging;
    VODBatteryRecord b;
    // GetBatteryInfo returns the charging state, and the level is scaled to a whole percent (0.57
    // → 57).
    EXPECT_EQ(GetBatteryInfo(&b), platform::Battery::StateCharging);
    EXPECT_EQ(b.levelPercent, 57);
    // Battery monitoring is left switched off after the read.
    EXPECT_FALSE(battery_.isMonitoringEnabled());
    battery_.level = -1;
    GetBatteryInfo(&b);
    // An unknown level of -1 is scaled the same way: -1 × 100 = -100.
    EXPECT_EQ(b.levelPercent, -100);

    reachability_.setFlags(0);
    // No flags gives -1, and so does a reachability source that cannot be created.
    EXPECT_EQ(GetNetworkType(), -1);
    reachability_.setFlags(0x2);
    EXPECT_EQ(GetNetworkType(), 1);
    reachability_.setFlags(0x2 | 0x40000);
    EXPECT_EQ(GetNetworkType(), 0);
    reachability_.failCreate = true;
    EXPECT_EQ(GetNetworkType(), -1);

    VODScreenRecord s;
    // The return value is the fake device's screen height, 1136; the width is filled in as 640.
    EXPECT_EQ(GetScreenDimensions(&s), 1136);
    EXPECT_EQ(s.width, 640);

    // The signal is the UTC offset in minutes plus 1440, so it is never negative: UTC gives 0 +
    // 1440, and UTC−5 gives −300 + 1440 = 1140.
    EXPECT_EQ(GetTimeZoneUTCOffsetMinutesPlusOneDay(), 1440);
    clock_.set(QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone(-5 * 3600)));
    EXPECT_EQ(GetTimeZoneUTCOffsetMinutesPlusOneDay(), 1140);

    EXPECT_EQ(CopySystemInformation(), QString("iPhone7,2 8.1.0"));
    // On the pad idiom the model text is replaced by "iPad" and the system version stays the same.
    device_.idiom = platform::DeviceInfo::IdiomPad;
    EXPECT_EQ(CopySystemInformation(), QString("iPad 8.1.0"));
}

TEST_F(SignalsTest, DeviceIdentifiers)
{
    VODDeviceIdRecord id;
    // With an advertising ID the type is 4, and the identifier is the 16 UUID bytes in unpadded
    // base64url: 16 bytes → 22 characters.
    GetDeviceID(&id);
    EXPECT_EQ(id.identifierType, 4);
    EXPECT_FALSE(id.optedOut);
    ASSERT_TRUE(id.identifier);
    EXPECT_EQ(QByteArray::fromBase64(id.identifier->toLatin1(), QByteArray::Base64UrlEncoding),
              QUuid(device_.advertisingID).toRfc4122());
    EXPECT_EQ(id.identifier->size(), 22);

    // Turning tracking off changes only the opt-out flag of the record.
    device_.trackingEnabled = false;
    GetDeviceID(&id);
    EXPECT_TRUE(id.optedOut);

    // With the older system version, a rebuilt shared device and no stored "madAppId", a fallback
    // identifier of type 1 is generated.
    device_.version = "5.1.1";
    VODDevice::resetSharedInstance();
    platform::UserDefaults::standard().removeObjectForKey("madAppId");
    GetDeviceID(&id);
    EXPECT_EQ(id.identifierType, 1);
    EXPECT_FALSE(id.optedOut);
    ASSERT_TRUE(id.identifier);
    EXPECT_EQ(id.identifier->size(), 22);
    const QString first = *id.identifier;
    GetDeviceID(&id);
    EXPECT_EQ(*id.identifier, first); // kept under "madAppId"
    // The fallback identifier is the MD5 digest of the stored string, which is again 16 bytes in
    // 22 base64url characters.
    const QString stored = platform::UserDefaults::standard().stringForKey("madAppId");
    EXPECT_EQ(QByteArray::fromBase64(first.toLatin1(), QByteArray::Base64UrlEncoding),
              QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Md5));
}

TEST(SignalHelpers, CallerMethodFromStackText)
{
    const QString stack = QStringLiteral(
        "#0  libads.so                           0X00001000 -[VODGestureUtil walk]\n"
        "#1  libads.so                           0X00001004 -[VODBannerWebViewDelegate webViewShouldStartLoadWithRequest]\n"
        "#2  libads.so                           0X00001008 -[VODSlot spamClickURLWithURL]\n"
        "#3  libads.so                           0X0000100C main()");
    // Frames 0 and 1, the gesture walker and the web-view delegate, are skipped; frame 2's method
    // is returned without its "-[" but with its closing bracket.
    EXPECT_EQ(CopyParentMethodFromCallStack(stack), "VODSlot spamClickURLWithURL]");
    QString functionNext = stack;
    functionNext.replace("-[VODSlot spamClickURLWithURL]", "helper()");
    // A plain function frame in that position is returned whole.
    EXPECT_EQ(CopyParentMethodFromCallStack(functionNext), "helper()");
    // A stack with a single frame has no caller to report, so the result is "INVALID".
    EXPECT_EQ(CopyParentMethodFromCallStack("#0 a 0X1 b()"), "INVALID");
    // Nothing has recorded a hint trace here, so this call also gives "INVALID".
    EXPECT_EQ(CopyCallerMethodFromHintTrace(), "INVALID");
    const QStringList lines = VODStackTrace().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith("#0 "));

    int owned = 0;
    // A converted string comes back with owned set to 1 and is released with WipeAndFreeCString,
    // which also accepts nullptr.
    char* c = CFStringToCString(QString("secret"), &owned);
    EXPECT_STREQ(c, "secret");
    EXPECT_EQ(owned, 1);
    WipeAndFreeCString(c);
    EXPECT_EQ(CFStringToCString(std::nullopt, &owned), nullptr);
    WipeAndFreeCString(nullptr);
}

TEST(SignalHelpers, ViewWalkAndAdVisibility)
{
    QWidget window;
    window.resize(320, 480);
    auto* ad = new QFrame(&window);
    ad->setObjectName("ad");
    ad->setGeometry(0, 0, 320, 50);
    auto* inside = new QWidget(ad);
    inside->setGeometry(0, 0, 10, 10);
    window.show();
    platform::Application::shared().setKeyWindow(&window);
    // The name is the class chain from the view up to QObject, joined with ':' and cut at the
    // length limit, so a limit of 3 gives "QFr".
    const QString adName = VODGestureUtil::viewInheritenceHierarchy(ad, 128);
    EXPECT_EQ(adName, "QFrame:QWidget:QObject");
    EXPECT_EQ(VODGestureUtil::viewInheritenceHierarchy(ad, 3), "QFr");

    // The window and the ad; the ad's own subviews are not walked.
    const QVariantList walked = GetWalkViews(adName);
    EXPECT_EQ(walked.size(), 2);
    // Visibility is reported as the percentage of the ad that is covered; nothing lies over it
    // yet, so the result is 0.
    EXPECT_EQ(GetAdVisibility(adName.toUtf8().constData()), 0);

    auto* cover = new QLabel(&window);
    // The cover spans y 25–125 and the ad spans y 0–50, so the overlap is 320 × 25 = 8000 of
    // 16000, which gives 50.
    cover->setGeometry(0, 25, 320, 100); // half of the ad
    cover->show();
    EXPECT_EQ(GetAdVisibility(adName.toUtf8().constData()), 50);
    // Hidden views do not count as covering, and a name that matches no view gives -1.
    cover->hide();
    EXPECT_EQ(GetAdVisibility(adName.toUtf8().constData()), 0);
    EXPECT_EQ(GetAdVisibility("NoSuchView"), -1);
    platform::Application::shared().setKeyWindow(nullptr);
}

TEST(SignalHelpers, ViewsAreReportedInPointsWhateverTheWindowsSize)
{
    // The numbers a 320 x 480 window gives, in a window twice as large and
    // in a wide one with bands left and right.
    for (const QSize& size : {QSize(320, 480), QSize(640, 960), QSize(1280, 720)}) {
        SCOPED_TRACE(size.width());
        platform::Window::setDefaultSize(size);
        platform::Window window;
        auto* root = new platform::View;
        window.setRootViewController(root);
        auto* ad = new QFrame(root);
        // The ad is placed in pixels converted from points, so the walk has to convert back to the
        // same points at every window size.
        ad->setGeometry(platform::View::pixelsFromPoints(QRectF(0, 430, 320, 50)).toRect());
        auto* cover = new platform::View(QRectF(0, 450, 160, 30));
        root->addSubview(cover);
        window.show();
        platform::Application::shared().setKeyWindow(&window);

        const QString adName = VODGestureUtil::viewInheritenceHierarchy(ad, 128);
        const QVariantList walked = GetWalkViews(adName);
        ASSERT_GE(walked.size(), 3);
        auto frameOf = [](const QVariant& record) {
            const QVariantMap m = record.toMap();
            return QRectF(m.value("x").toDouble(), m.value("y").toDouble(), m.value("w").toDouble(), m.value("h").toDouble());
        };
        // The first walked record is the window, reported as the whole 320 × 480 point screen.
        EXPECT_EQ(frameOf(walked.first()), QRectF(0, 0, 320, 480)) << "the window is its screen";
        std::optional<QRectF> adFrame;
        for (const QVariant& v : walked)
            if (v.toMap().value("ViewName").toString() == adName)
                adFrame = frameOf(v);
        ASSERT_TRUE(adFrame) << QJsonDocument::fromVariant(walked).toJson().toStdString();
        EXPECT_EQ(*adFrame, QRectF(0, 430, 320, 50));
        // The cover was added after the ad, so it is the last record walked.
        EXPECT_EQ(frameOf(walked.last()), QRectF(0, 450, 160, 30));
        // 160 × 30 = 4800 of 320 × 50 = 16000, which is 30 percent covered.
        EXPECT_EQ(GetAdVisibility(adName.toUtf8().constData()), 30) << "the cover hides 160 x 30 of 320 x 50";

        // The position is measured against the screen rectangle in points and includes a visible
        // flag.
        const std::optional<QVariantMap> position = VODViewUtilities::positionOfView(ad, QRectF(0, 0, 320, 480));
        ASSERT_TRUE(position);
        EXPECT_EQ(position->value("x").toDouble(), 0);
        EXPECT_EQ(position->value("y").toDouble(), 430);
        EXPECT_EQ(position->value("width").toDouble(), 320);
        EXPECT_EQ(position->value("height").toDouble(), 50);
        EXPECT_TRUE(position->value("visible").toBool());
        platform::Application::shared().setKeyWindow(nullptr);
    }
    // The default window size and the point scale are global, so they are reset after the loop for
    // later tests.
    platform::Window::setDefaultSize(QSize());
    platform::View::setPointScale(1.0);
}

// Reads the varint fields of a message: field number -> values.
std::multimap<int, QByteArray> parseMessage(const QByteArray& m)
{
    std::multimap<int, QByteArray> fields;
    int i = 0;
    // Little-endian base-128: each byte gives 7 bits and a set high bit means more bytes follow,
    // so 0x96 0x01 → 22 + (1 << 7) = 150. It returns false if the bytes run out in the middle of a
    // number.
    auto varint = [&](quint64& v) {
        v = 0;
        for (int shift = 0; i < m.size(); shift += 7) {
            const quint8 b = static_cast<quint8>(m.at(i++));
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    while (i < m.size()) {
        quint64 tag = 0, v = 0;
        if (!varint(tag))
            break;
        // The low 3 bits of the tag are the wire type and the rest is the field number. Type 0
        // values are stored as decimal text so the tests can compare them as strings; any other
        // type is read as a length followed by that many bytes.
        if ((tag & 7) == 0) {
            varint(v);
            fields.emplace(int(tag >> 3), QByteArray::number(qint64(v)));
        } else {
            varint(v);
            fields.emplace(int(tag >> 3), m.mid(i, int(v)));
            i += int(v);
        }
    }
    return fields;
}

QByteArray openMessage(const QString& sealed)
{
    // Same inverse as the sealing tests: the Feistel rounds backwards.
    const QByteArray key = VODSignalBlockKey();
    QByteArray block = QByteArray::fromBase64(sealed.toLatin1(), QByteArray::Base64UrlEncoding);
    // The sealed block is 256 bytes, split into two 128-byte halves.
    QByteArray left = block.left(128), right = block.mid(128);
    for (int round = 3; round >= 0; --round) {
        QByteArray f;
        // The round function joins four HMAC-SHA256 outputs of 32 bytes each, 128 bytes in all,
        // one for each counter value over the round byte, the counter byte and the left half.
        for (int counter = 0; counter < 4; ++counter) {
            QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
            mac.addData(QByteArray{1, char(round)} + QByteArray{1, char(counter)} + left);
            f += mac.result();
        }
        // Undoing one round: the earlier left half is the right half XORed with f(left), and the
        // earlier right half is the current left.
        QByteArray prevLeft = right;
        for (int k = 0; k < 128; ++k)
            prevLeft[k] = char(prevLeft[k] ^ f[k]);
        right = left;
        left = prevLeft;
    }
    // After the rounds the first 16 bytes are dropped; the next byte holds the message length, and
    // the bytes after that message are ignored.
    const QByteArray body = (left + right).mid(16);
    return body.mid(1, quint8(body.at(0)));
}

TEST_F(SignalsTest, RequestParameterCarriesTheSealedSignals)
{
    vod_gig("vure-sdk-i-v6.12.0");
    vod_htg(12, 34, 56);
    reachability_.setFlags(0x2);
    QString parameter = QStringLiteral("a=b&");
    // vod_gmrs appends "ms=" and the sealed signals to the text it is given, then returns 1.
    EXPECT_EQ(vod_gmrs(&parameter), 1);
    ASSERT_TRUE(parameter.startsWith("a=b&ms="));
    const QString sealed = parameter.mid(7);
    // 256 bytes in unpadded base64url take 342 characters (256 × 4 / 3 ≈ 341.3, rounded up).
    EXPECT_EQ(sealed.size(), 342);
    const auto fields = parseMessage(openMessage(sealed));
    // Fields are looked up by their signal constants, and numeric values come back as decimal text
    // from parseMessage.
    EXPECT_EQ(fields.find(kVODSignalSystemInfo)->second, "iPhone7,2 8.1.0");
    EXPECT_EQ(fields.find(kVODSignalVersionNumber)->second, "vure-sdk-i-v6.12.0");
    EXPECT_EQ(fields.find(kVODSignalEventTime)->second, QByteArray::number(clock_.now().toSecsSinceEpoch()));
    EXPECT_EQ(fields.find(kVODSignalIsAppActive)->second, "1");
    EXPECT_EQ(fields.find(kVODSignalNetworkType)->second, "1");
    EXPECT_EQ(fields.find(kVODSignalTouchX)->second, "12");
    EXPECT_EQ(fields.find(kVODSignalTouchD)->second, "56");
    EXPECT_EQ(fields.find(kVODSignalStacktrace)->second, "INVALID");
    // Not in the request mask.
    EXPECT_EQ(fields.count(kVODSignalBatteryLevel), 0u);
    EXPECT_EQ(fields.count(kVODSignalDeviceID), 0u);
    EXPECT_EQ(fields.count(kVODSignalPoison), 0u);

    // Everything the gatherer knows still fits one block.
    QString all;
    // A mask with every bit set still yields a single sealed block, and the call returns 1.
    ASSERT_EQ(GatherSignals(0xFFFFFFFF, 0, &all), 1);
    const auto everything = parseMessage(openMessage(all));
    // Even with every mask bit set, the gathered message has no poison field.
    EXPECT_EQ(everything.count(kVODSignalPoison), 0u);
    EXPECT_EQ(everything.find(kVODSignalScreenHeight)->second, "1136");
    EXPECT_EQ(everything.find(kVODSignalTimeZoneOffset)->second, "1440");
}

TEST_F(SignalsTest, FixedValueWhenNothingCanBeSealed)
{
    platform::Config::setOverride(kVODSignalBlockKeySetting, ""); // no block key: sealing fails
    QString parameter = QStringLiteral("x");
    EXPECT_EQ(vod_gmrs(&parameter), 1);
    // When sealing fails, vod_gmrs still returns 1 and appends the fixed "ms=5".
    EXPECT_EQ(parameter, "xms=5");
    // A null parameter returns 0.
    EXPECT_EQ(vod_gmrs(nullptr), 0);
}

} // namespace
