#include "platform/foundation/SecondTimer.h"

#include "platform/foundation/Clock.h"

#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using platform::SecondTimer;
using testsupport::waitUntil;

namespace {

int msOfSecond() { return int(QDateTime::currentMSecsSinceEpoch() % 1000); }

} // namespace

// Every one-second timer fires in the same wake-up, just after the wall
// clock's second turns: a call queued by the first never runs before the
// second has fired. The listeners of one beat read one moment.
TEST(SecondTimerTest, OneSecondTimersShareOneWakeUpAfterTheTurn)
{
    SecondTimer a, b;
    int aFired = 0, bFired = 0, sameWakeUp = 0, sameMoment = 0;
    bool inBeat = false;
    std::vector<int> firedAt;
    QDateTime aNow;
    QObject::connect(&a, &SecondTimer::timeout, [&] {
        ++aFired;
        inBeat = true;
        firedAt.push_back(msOfSecond());
        aNow = platform::Clock::shared().now();
        QThread::msleep(3);
        QTimer::singleShot(0, [&] { inBeat = false; });
    });
    QObject::connect(&b, &SecondTimer::timeout, [&] {
        ++bFired;
        if (inBeat)
            ++sameWakeUp;
        if (platform::Clock::shared().now() == aNow)
            ++sameMoment;
    });
    a.start();
    b.start();
    EXPECT_TRUE(a.isActive());
    EXPECT_EQ(a.timerType(), Qt::PreciseTimer);
    ASSERT_TRUE(waitUntil([&] { return bFired >= 3; }, 10000));
    EXPECT_GE(aFired, 3);
    EXPECT_EQ(sameWakeUp, bFired);
    EXPECT_EQ(sameMoment, bFired);
    EXPECT_GT(platform::Clock::shared().now(), aNow) << "the clock moves on after the beat";
    // On the new second, not somewhere inside the old one (generous for a
    // loaded machine).
    for (int ms : firedAt)
        EXPECT_LT(ms, 900);
}

// A stop from another listener of the same beat holds; other intervals run
// on their own.
TEST(SecondTimerTest, StopsHoldAndOtherIntervalsRunOnTheirOwn)
{
    SecondTimer first, second, fast;
    int firstFired = 0, secondFired = 0, fastFired = 0;
    QObject::connect(&first, &SecondTimer::timeout, [&] {
        ++firstFired;
        second.stop();
    });
    QObject::connect(&second, &SecondTimer::timeout, [&] { ++secondFired; });
    fast.setInterval(20);
    QObject::connect(&fast, &SecondTimer::timeout, [&] { ++fastFired; });
    first.start();
    second.start();
    fast.start();
    ASSERT_TRUE(waitUntil([&] { return firstFired >= 2; }, 10000));
    EXPECT_EQ(secondFired, 0);
    EXPECT_FALSE(second.isActive());
    EXPECT_GT(fastFired, 5);

    first.stop();
    fast.stop();
    const int before = firstFired + fastFired;
    // A stopped timer stays silent through the next beats.
    SecondTimer witness;
    int witnessFired = 0;
    QObject::connect(&witness, &SecondTimer::timeout, [&] { ++witnessFired; });
    witness.start();
    ASSERT_TRUE(waitUntil([&] { return witnessFired >= 2; }, 10000));
    EXPECT_EQ(firstFired + fastFired, before);
}

// Slower whole-second timers (a battery poll) ride the same wake-up, every
// n-th beat.
TEST(SecondTimerTest, WholeSecondIntervalsRideEveryNthBeat)
{
    SecondTimer every, other;
    other.setInterval(2000);
    int everyFired = 0, otherFired = 0, otherInBeat = 0;
    bool inBeat = false;
    QObject::connect(&every, &SecondTimer::timeout, [&] {
        ++everyFired;
        inBeat = true;
        QTimer::singleShot(0, [&] { inBeat = false; });
    });
    QObject::connect(&other, &SecondTimer::timeout, [&] {
        ++otherFired;
        if (inBeat)
            ++otherInBeat;
    });
    every.start();
    other.start();
    ASSERT_TRUE(waitUntil([&] { return everyFired >= 6; }, 15000));
    EXPECT_GE(otherFired, 2);
    EXPECT_LE(otherFired, 3);
    EXPECT_EQ(otherInBeat, otherFired);
}
