/*
 * Exercises LocationManager and LocationServiceDetector over FakeLocationSource objects that the
 * fixture's factory creates and lists in made, and platform::QtLocationSource replaying an NMEA
 * file chosen through Config overrides. Tests push fixes and errors into a source with deliver()
 * and fail(), then check the manager's current location, Duzezu's copy of it, and the detector's
 * answers to whatever delegate is set at the time. TearDown resets both singletons and clears the
 * factory and overrides, so each test starts without a source.
 */
#include "engine/LocationManager.h"
#include "engine/LocationServiceDetector.h"

#include "tests/common/TestSupport.h"
#include "analytics/Duzezu.h"
#include "platform/foundation/Config.h"
#include "platform/media/LocationSource.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::FakeLocationSource;
using platform::Location;

namespace {

// Every source the services make is a fake the test can drive.
class FakeSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::LocationSource::setFactory([this] {
            auto s = std::make_unique<FakeLocationSource>();
            made.push_back(s.get());
            return s;
        });
    }
    void TearDown() override
    {
        LocationManager::resetSharedInstance();
        LocationServiceDetector::resetSharedInstance();
        platform::LocationSource::setFactory(nullptr);
        platform::Config::clearOverrides();
    }
    std::vector<FakeLocationSource*> made;
};

// Defaults of 10 horizontal and 15 vertical accuracy and speed -1 serve tests that only care about
// the coordinate.
Location fix(double lat, double lon, double hAcc = 10.0, double vAcc = 15.0, double speed = -1.0)
{
    Location l(lat, lon);
    l.horizontalAccuracy = hAcc;
    l.verticalAccuracy = vAcc;
    l.speed = speed;
    return l;
}

// Records each answer in order, so a repeated answer shows up as a second element.
struct Answers : LocationServiceDetectorDelegate {
    void wasLocationServiceGranted(bool granted) override { got.push_back(granted); }
    std::vector<bool> got;
};

// Taking the shared instance makes one source, asks for authorization once and starts updates;
// until the first fix the location is 0,0 and not known.
TEST_F(FakeSources, ManagerStartsOnFirstUseAndKeepsEveryFixForAnalytics)
{
    LocationManager* m = LocationManager::sharedInstance();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->authorizationRequests, 1);
    EXPECT_TRUE(made[0]->isUpdating());
    EXPECT_EQ(m->currentLocation().coordinate.latitude, 0.0);
    EXPECT_EQ(m->currentLocation().coordinate.longitude, 0.0);
    EXPECT_FALSE(m->locationKnown());

    // Near 0,0 the faces still wait, but the fix is kept and reported.
    made[0]->deliver(fix(0.05, 0.05, 65.5, 12.25));
    EXPECT_EQ(m->currentLocation().coordinate.latitude, 0.05);
    // Analytics receives the near-zero fix with both accuracies unchanged.
    Duzezu::Location a = Duzezu::currentLocation();
    EXPECT_DOUBLE_EQ(a.latitude, 0.05);
    EXPECT_DOUBLE_EQ(a.longitude, 0.05);
    EXPECT_DOUBLE_EQ(a.horizontalAccuracy, 65.5);
    EXPECT_DOUBLE_EQ(a.verticalAccuracy, 12.25);

    made[0]->deliver(fix(48.8566, 2.3522, 5.0, 8.0, 1.4));
    EXPECT_EQ(m->currentLocation().coordinate.latitude, 48.8566);
    // A fix away from 0,0 makes the location known.
    EXPECT_TRUE(m->locationKnown());
    EXPECT_DOUBLE_EQ(Duzezu::currentLocation().longitude, 2.3522);

    // A failure keeps the last fix, and updates go on.
    made[0]->fail(platform::LocationSource::ErrorLocationUnknown);
    EXPECT_EQ(m->currentLocation().coordinate.latitude, 48.8566);
    EXPECT_TRUE(made[0]->isUpdating());
    // The same instance and still one source: the failure restarted nothing.
    EXPECT_EQ(LocationManager::sharedInstance(), m);
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(FakeSources, DetectorAnswersOncePerTestToTheDelegateOfTheMoment)
{
    // No source is made until startLocationTest; a denial then answers false, stops updates and
    // ends the test.
    LocationServiceDetector* d = LocationServiceDetector::sharedInstance();
    EXPECT_EQ(made.size(), 0u); // nothing until asked
    Answers first, second;

    d->setDelegate(&first);
    d->startLocationTest();
    ASSERT_EQ(made.size(), 1u);
    FakeLocationSource* src = made[0];
    EXPECT_EQ(src->authorizationRequests, 1);
    EXPECT_TRUE(src->isUpdating());
    src->fail(platform::LocationSource::ErrorDenied);
    EXPECT_EQ(first.got, std::vector<bool>{false});
    EXPECT_FALSE(src->isUpdating());
    EXPECT_FALSE(d->isTesting());

    // The second test reuses the source and answers its own delegate.
    d->setDelegate(&second);
    d->startLocationTest();
    // made stays at one because the second test restarts the existing source.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(src->isUpdating());
    // A fix answers true to the delegate set at that moment, not to the first one.
    src->deliver(fix(51.5, -0.12));
    EXPECT_EQ(second.got, std::vector<bool>{true});
    EXPECT_FALSE(src->isUpdating());

    // A fix or failure arriving after the answer is no second answer.
    src->deliver(fix(51.6, -0.12));
    src->fail();
    EXPECT_EQ(first.got.size(), 1u);
    EXPECT_EQ(second.got.size(), 1u);

    // A delegate that went away hears nothing and nothing breaks.
    d->setDelegate(nullptr);
    // With a null delegate the fix still ends the test.
    d->startLocationTest();
    src->deliver(fix(1, 1));
    EXPECT_FALSE(d->isTesting());
}

// The desktop source replays an NMEA log where no receiver is at hand.
TEST(QtLocationSource, ReplaysTheConfiguredNmeaLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track.nmea"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4851.3960,N is 48 degrees 51.396 minutes, 48 + 51.396/60 = 48.8566, and 00221.1320,E gives 2
    // + 21.132/60 = 2.3522, the values checked to 1e-3 below.
    f.write("$GPRMC,120000.000,A,4851.3960,N,00221.1320,E,2.0,90.0,010524,,,A*51\r\n"
            "$GPGGA,120000.000,4851.3960,N,00221.1320,E,1,08,0.9,35.0,M,47.0,M,,*6E\r\n"
            "$GPRMC,120001.000,A,4851.3970,N,00221.1330,E,2.0,90.0,010524,,,A*50\r\n");
    f.close();
    platform::Config::setOverride(QStringLiteral("location_source"), QStringLiteral("nmea"));
    platform::Config::setOverride(QStringLiteral("location_nmea_file"), path);

    struct Fixes : platform::LocationSourceDelegate {
        void locationManagerDidUpdateToLocation(platform::LocationSource&, const Location& l, const Location&) override
        {
            got.push_back(l);
        }
        void locationManagerDidFailWithError(platform::LocationSource&, const platform::Error& e) override
        {
            errors.push_back(e);
        }
        std::vector<Location> got;
        std::vector<platform::Error> errors;
    } fixes;
    platform::QtLocationSource source;
    source.setDelegate(&fixes);
    source.startUpdatingLocation();
    // Waits for either a fix or an error, so an error ends the wait early and the ASSERT below
    // then reports it instead of timing out.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fixes.got.empty() || !fixes.errors.empty(); }));
    source.stopUpdatingLocation();
    // Cleared before the ASSERT below, which returns at once on failure and would otherwise leave
    // the overrides for later tests.
    platform::Config::clearOverrides();
    ASSERT_FALSE(fixes.got.empty());
    EXPECT_NEAR(fixes.got[0].coordinate.latitude, 48.8566, 1e-3);
    EXPECT_NEAR(fixes.got[0].coordinate.longitude, 2.3522, 1e-3);
    // location() must hold the last fix delivered, not the first.
    EXPECT_EQ(source.location().coordinate.latitude, fixes.got.back().coordinate.latitude);
}

// A log file that cannot be opened is reported to the delegate as a single ErrorDenied.
TEST(QtLocationSource, NoServiceAndNoLogIsARefusal)
{
    platform::Config::setOverride(QStringLiteral("location_source"), QStringLiteral("nmea"));
    platform::Config::setOverride(QStringLiteral("location_nmea_file"), QStringLiteral("/nonexistent/track.nmea"));
    struct Errors : platform::LocationSourceDelegate {
        void locationManagerDidFailWithError(platform::LocationSource&, const platform::Error& e) override
        {
            codes.push_back(e.code);
        }
        std::vector<int> codes;
    } errors;
    platform::QtLocationSource source;
    source.setDelegate(&errors);
    source.startUpdatingLocation();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !errors.codes.empty(); }));
    platform::Config::clearOverrides();
    EXPECT_EQ(errors.codes, std::vector<int>{platform::LocationSource::ErrorDenied});
}

} // namespace
