/*
 * Exercises the Duzezu analytics library end to end through a fixture that runs a loopback HTTP
 * server accepting POSTs to /sess.do, installs a fixed clock, and points the library's config at
 * that server. Tests drive the public Duzezu facade and application lifecycle notifications, then
 * inspect library state on its own queue through onQueue, decode posted bodies with the payload
 * decoder, and read stored sessions back. Work runs asynchronously on that queue, so most tests
 * call idle() before asserting and use waitForPosts for network sends. TearDown drains the queue
 * before resetting shared instances and overrides so no state reaches the next test.
 */
#include "PayloadDecoder.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "analytics/Duzezu.h"
#include "analytics/DuzezuFileCache.h"
#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuImpl.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuPageViewDelegate.h"
#include "analytics/DuzezuSession.h"
#include "analytics/DuzezuUtil.h"
#include "crashreporter/DuzezuRVCrashReporter.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using platform::Application;

// Fixture shared by every test: owns the data directory, the fixed clock and the loopback server,
// and offers helpers that wait for the library's queue, read its state and decode what the server
// received.
class Analytics : public ::testing::Test {
protected:
    // The handler is registered before start() so no POST arrives unanswered. The clock and config
    // overrides are installed before the shared instances are reset, so each test starts with no
    // session and with the loopback server as its target.
    void SetUp() override
    {
        // The analytics server takes every POST to /sess.do.
        server_.server().Post("/sess.do", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server_.start();
        platform::Clock::setShared(&clock_);
        platform::Config::setOverride(QStringLiteral("analytics_host"), server_.host());
        // The secure flag is overridden together with the host so the library addresses the
        // loopback server.
        platform::Config::setOverride(QStringLiteral("analytics_secure"), QStringLiteral("0"));
        Duzezu::resetSharedInstance();
        DuzezuRVCrashReporter::resetSharedInstance();
    }
    void TearDown() override
    {
        // The queue is drained first so work a test left queued finishes before the instance it
        // belongs to is reset.
        idle();
        Duzezu::resetSharedInstance();
        platform::Config::clearOverrides();
        // The shared clock is cleared last, because clock_ is destroyed with the fixture and
        // nothing may keep a pointer to it.
        platform::Clock::setShared(nullptr);
    }

    // Fails the test if queued work has not finished within 30000 ms. An ASSERT inside a void
    // helper only returns from the helper, so the calling test keeps running after such a failure.
    static void idle() { ASSERT_TRUE(DuzezuImpl::instance().waitUntilIdle(30000)); }
    // The library's current session, or a null pointer when no session has been started.
    static std::shared_ptr<DuzezuSession> session() { return DuzezuImpl::instance().sessionForTesting(); }
    template <class F>
    static auto onQueue(F&& f)
    {
        // Runs f on the library's queue through syncValue and returns its result, so tests can
        // read or change queue-owned state without racing the queue's own work.
        return DuzezuImpl::instance().queue()->syncValue(std::forward<F>(f));
    }
    static void post(const QString& name) { platform::NotificationCenter::defaultCenter().post(name); }
    // A process that dies leaves its current session on disk: forget all
    // in-memory state without closing it.
    static void dieAndRestart(const QString& key)
    {
        // Draining first makes sure the current session has reached its file. Resetting without
        // ending it leaves that file behind, and resetting the crash reporter makes the restart
        // look for pending crash reports again.
        idle();
        Duzezu::resetSharedInstance();
        DuzezuRVCrashReporter::resetSharedInstance();
        Duzezu::startSession(key);
        idle();
    }
    static QList<payload::Session> storedSessions()
    {
        QList<payload::Session> out;
        // savedSessions is read on the queue; each raw record is then decoded with a payload
        // reader, oldest first as the store keeps them.
        for (const QByteArray& r : onQueue([] { return DuzezuSession::savedSessions(); })) {
            payload::Reader reader(r);
            out << payload::readSession(reader);
        }
        return out;
    }

    // The bodies and content types of the posts to the analytics server.
    QList<QByteArray> bodies() const { return server_.postedBodies("/sess.do"); }
    // Content-Type headers of the POSTs to /sess.do, in the order the server logged them.
    QStringList contentTypes() const
    {
        QStringList out;
        for (const auto& r : server_.requests())
            if (r.method == "POST" && r.path == "/sess.do")
                out << QString::fromStdString(r.header("Content-Type"));
        return out;
    }
    bool waitForPosts(int n) const
    {
        // Polls until at least n posts have arrived; ">=" keeps later extra posts from failing the
        // wait.
        return testsupport::waitUntil([&] { return bodies().size() >= n; });
    }
    // Every session of every payload received so far.
    QList<payload::Session> receivedSessions() const
    {
        QList<payload::Session> out;
        // Concatenates the sessions of every body received; the post made at a start carries no
        // sessions of its own.
        for (const QByteArray& b : bodies())
            out += payload::decode(b).sessions;
        return out;
    }

    testsupport::DataDir dir_;
    // Time stands still unless a test advances it, so lengths and pause totals below come out as
    // exact milliseconds.
    platform::FixedClock clock_{QDateTime(QDate(2024, 3, 1), QTime(10, 0))};
    testsupport::LoopbackServer server_;
};

// The second start is refused and logged, and the key from the first is kept.
TEST_F(Analytics, StartRunsOnceWithItsConsoleMessageAndKeepsTheTrimmedKey)
{
    testsupport::ConsoleCapture console;
    Duzezu::startSession(QStringLiteral(" QK7Z P2MW\tX9 "));
    Duzezu::startSession(QStringLiteral("OTHERKEY"));
    idle();
    EXPECT_TRUE(Duzezu::startSessionCalled());
    // The expected key shows the spaces dropped at both ends and also the one between QK7Z and
    // P2MW, while the tab inside the key survives.
    EXPECT_EQ(Duzezu::apiKey(), QStringLiteral("QK7ZP2MW\tX9"));
    EXPECT_TRUE(console.contains(
        QStringLiteral("Duzezu: startSession has been called already. It should only be called once. Returning.")));
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->apiKey, QStringLiteral("QK7ZP2MW\tX9"));
}

// The first post at start carries only header fields, and its session timestamp is the fixed
// clock's time.
TEST_F(Analytics, StartPostsAPayloadTheServerDecodes)
{
    Duzezu::setAppVersion(QStringLiteral("3.1.4"));
    Duzezu::startSession(QStringLiteral("QK8PP6UIZ7YR9NRPO7JB"));
    ASSERT_TRUE(waitForPosts(1));
    const payload::Payload p = payload::decode(bodies().first());
    EXPECT_TRUE(p.checksumOk);
    EXPECT_EQ(p.protocol, 27);
    EXPECT_EQ(p.agent, 118);
    EXPECT_EQ(p.apiKey, QStringLiteral("QK8PP6UIZ7YR9NRPO7JB"));
    EXPECT_EQ(p.appVersion, QStringLiteral("3.1.4"));
    EXPECT_EQ(p.sessionTimestamp, clock_.now().toMSecsSinceEpoch());
    EXPECT_TRUE(p.sessions.isEmpty()) << "nothing stored yet; the running session goes out when it ends";
    EXPECT_EQ(contentTypes().first(), QStringLiteral("application/octet-stream"));

    // Ending it reports it with the app version it started with.
    Duzezu::setAppVersion(QStringLiteral("9.9"));
    Duzezu::endSession();
    ASSERT_TRUE(waitForPosts(2));
    const payload::Payload end = payload::decode(bodies().at(1));
    ASSERT_EQ(end.sessions.size(), 1);
    EXPECT_EQ(end.sessions[0].appVersion, QStringLiteral("3.1.4"));
    // A session ended normally is sent with its crashed byte at 0.
    EXPECT_EQ(end.sessions[0].crashedByte, 0);
}

// Becoming active again continues the session up to the continuation
// seconds after the last pause and starts a new one after that.
TEST_F(Analytics, ContinuesUpToTenSecondsAfterThePauseAndStartsANewSessionAfter)
{
    // pausedMs is how long the app stays inactive; newSession says whether resuming after that
    // time must replace the session.
    struct Case {
        qint64 pausedMs;
        bool newSession;
    };
    // 10000 ms is the last value that still continues the session; 10001 ms is the first that
    // starts a new one.
    for (const Case c : {Case{0, false}, Case{10000, false}, Case{10001, true}, Case{60000, true}}) {
        SCOPED_TRACE(c.pausedMs);
        // Moving the clock an hour per case gives each session its own start time, which old()
        // below relies on to find the replaced session.
        clock_.advanceSeconds(3600);
        Duzezu::resetSharedInstance();
        // With reports on pause off, the pause posts nothing, so the old session can only arrive
        // with the new session's first send.
        Duzezu::setSessionReportsOnPauseEnabled(false);
        Duzezu::startSession(QStringLiteral("KEY"));
        Duzezu::logEvent(QStringLiteral("before"));
        idle();
        const auto first = session();
        ASSERT_TRUE(first);
        post(Application::WillResignActiveNotification);
        idle();
        EXPECT_TRUE(first->isPaused());
        clock_.advanceMSecs(c.pausedMs);
        post(Application::WillEnterForegroundNotification);
        post(Application::DidBecomeActiveNotification);
        Duzezu::logEvent(QStringLiteral("after"));
        idle();
        const auto now = session();
        ASSERT_TRUE(now);
        if (c.newSession) {
            EXPECT_NE(now, first);
            EXPECT_FALSE(now->isPaused());
            ASSERT_EQ(now->eventLog.size(), 1);
            EXPECT_EQ(now->eventLog[0]->eventLogId, 1) << "event numbering starts again";
            // The old session goes out with the new session's first send.
            auto old = [&]() -> std::optional<payload::Session> {
                for (const payload::Session& s : receivedSessions())
                    if (s.start == first->startTime.toMSecsSinceEpoch())
                        return s;
                return std::nullopt;
            };
            ASSERT_TRUE(testsupport::waitUntil([&] { return old().has_value(); }));
            EXPECT_EQ(old()->events.size(), 1);
            EXPECT_EQ(old()->pauseTotal, 0);
            // No time passed between start and pause, so the session's end at its pause gives a
            // length of 0.
            EXPECT_EQ(old()->length, 0) << "it ended at its pause";
            EXPECT_TRUE(storedSessions().isEmpty());
        } else {
            EXPECT_EQ(now, first);
            EXPECT_FALSE(now->isPaused());
            // A continued session adds the whole inactive time to its pause total, e.g. 10000 ms
            // for the 10000 case.
            EXPECT_EQ(now->totalPauseIntervalMillis, c.pausedMs);
            EXPECT_EQ(now->eventLog.size(), 2);
        }
    }
}

// Timeline: start at T, pause at T+5 s, resume at T+8 s, pause at T+13 s, resume at T+17 s. The
// pauses add up to 3000 + 4000 = 7000 ms.
TEST_F(Analytics, PausesAddUpAndEventsLoggedWhilePausedJoinAtResume)
{
    Duzezu::setSessionReportsOnPauseEnabled(false);
    Duzezu::startSession(QStringLiteral("KEY"));
    idle();
    const QDateTime start = clock_.now();
    clock_.advanceSeconds(5);
    post(Application::WillResignActiveNotification);
    Duzezu::logEvent(QStringLiteral("while paused"));
    idle();
    auto s = session();
    // An event logged while paused waits in the pending log and moves into the event log at
    // resume.
    EXPECT_EQ(s->pendingEventLog.size(), 1);
    EXPECT_EQ(s->sessionLength(), 5000) << "a pause closes the session for now";
    clock_.advanceSeconds(3);
    post(Application::DidBecomeActiveNotification);
    idle();
    EXPECT_EQ(s->pendingEventLog.size(), 0);
    EXPECT_EQ(s->eventLog.size(), 1);
    clock_.advanceSeconds(5);
    post(Application::WillResignActiveNotification);
    idle();
    clock_.advanceSeconds(4);
    post(Application::DidBecomeActiveNotification);
    idle();
    EXPECT_EQ(s->totalPauseIntervalMillis, 7000);
    EXPECT_EQ(s->startTime, start);
    // The end was fixed at the second pause, T+13 s, so the length is 13000 ms; the pause total is
    // kept separately.
    EXPECT_EQ(s->sessionLength(), 13000) << "the end stays at the last pause until the next finish";
    // A running session is in the current-session file with its pause total.
    const auto archived = DuzezuSession::decode(platform::KeyedArchive::readFile(
        onQueue([] { return DuzezuSession::currentSessionFilePath(); })).value);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->totalPauseIntervalMillis, 7000);
}

TEST_F(Analytics, PauseHoldsABackgroundTaskUntilTheQueuedPauseHasRun)
{
    // A fresh application object starts with no pending background tasks, so the count below is
    // exactly the one the pause begins.
    Application::resetSharedInstance();
    Duzezu::startSession(QStringLiteral("KEY"));
    idle();
    testsupport::ConsoleCapture console;
    // Log level 2 is set before the pause so the expiration handler's message reaches the captured
    // console.
    Duzezu::setLogLevel(2);
    Duzezu::pauseSession();
    EXPECT_EQ(Application::shared().pendingBackgroundTasks(), 1u);
    Application::shared().expireBackgroundTasks();
    EXPECT_TRUE(console.contains(QStringLiteral("Duzezu: Session suspend expiration handler reached")));
    idle();
    EXPECT_TRUE(session()->isPaused()) << "an expired task still lets the pause run";
    // A second pause must end its own background task as well; the count is polled because it
    // drops back to zero only after the queued pause has run.
    Duzezu::pauseSession();
    idle();
    EXPECT_TRUE(testsupport::waitUntil([] { return Application::shared().pendingBackgroundTasks() == 0; }));
}

// With background sessions enabled, resigning active neither pauses the session nor records a
// pause time.
TEST_F(Analytics, WithBackgroundSessionsResigningActivePausesNothing)
{
    Duzezu::setBackgroundSessionEnabled(true);
    Duzezu::startSession(QStringLiteral("KEY"));
    post(Application::WillResignActiveNotification);
    idle();
    EXPECT_FALSE(session()->isPaused());
    EXPECT_FALSE(DuzezuGlobalVariableStorage::sharedInstance().pauseTime().isValid());
}

// Works on a session built directly on the queue, without a start, so limits are checked on
// recordEvent alone.
TEST_F(Analytics, EventParameterNameAndLogLimits)
{
    auto s = onQueue([this] { return DuzezuSession::sessionWithApiKey(QStringLiteral("K"), clock_.now()); });
    onQueue([&] {
        QVariantMap ten, eleven;
        for (int i = 0; i < 10; ++i)
            ten.insert(QStringLiteral("p%1").arg(i), i);
        eleven = ten;
        eleven.insert(QStringLiteral("p10"), 10);
        s->recordEvent(QStringLiteral("ten"), ten);
        EXPECT_EQ(s->eventLog.size(), 1);
        EXPECT_TRUE(s->eventLogComplete);
        // Eleven parameters make the whole event refused: it is neither logged nor counted, and
        // the log is marked incomplete.
        s->recordEvent(QStringLiteral("eleven"), eleven);
        EXPECT_EQ(s->eventLog.size(), 1);
        EXPECT_FALSE(s->eventCounts.contains(QStringLiteral("eleven")));
        EXPECT_FALSE(s->eventLogComplete);

        // Names 1 to 99 plus "ten" make 100 distinct names; the refused "eleven" is not among
        // them, so the 101st distinct name is refused.
        for (int i = 1; i < 100; ++i)
            s->recordEvent(QStringLiteral("name%1").arg(i), {});
        EXPECT_EQ(s->eventCounts.size(), 100);
        s->recordEvent(QStringLiteral("the 101st"), {});
        EXPECT_FALSE(s->eventCounts.contains(QStringLiteral("the 101st")));
        EXPECT_EQ(s->eventLog.size(), 100);

        // Repeating a known name fills the log to its limit of 1000 entries.
        while (s->eventLog.size() < 1000)
            s->recordEvent(QStringLiteral("name1"), {});
        const int counted = s->eventCounts.value(QStringLiteral("name1"));
        s->recordEvent(QStringLiteral("name1"), {});
        EXPECT_EQ(s->eventLog.size(), 1000) << "the log is full";
        // Past the log limit an event is dropped from the log but its name's count still rises.
        EXPECT_EQ(s->eventCounts.value(QStringLiteral("name1")), counted + 1) << "but the name is still counted";
    });
}

// With event logging off, a named event is counted but not logged, and the dropped entry marks the
// log incomplete.
TEST_F(Analytics, SwitchedOffEventLoggingCountsWithoutLogging)
{
    auto s = onQueue([this] { return DuzezuSession::sessionWithApiKey(QStringLiteral("K"), clock_.now()); });
    onQueue([&] {
        s->setEventLoggingEnabled(false);
        s->recordEvent(QStringLiteral("a"), {});
        s->recordEvent(QString(), {});
    });
    EXPECT_EQ(s->eventCounts.value(QStringLiteral("a")), 1);
    EXPECT_TRUE(s->eventLog.isEmpty());
    EXPECT_FALSE(s->eventLogComplete);
}

// Eleven errors are logged with a platform error; an exception with an empty message and a message
// with a null ID are logged too.
TEST_F(Analytics, ErrorsBeyondTenAreCountedButNotRecorded)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    for (int i = 0; i < 11; ++i)
        Duzezu::logErrorMessageError(QStringLiteral("E%1").arg(i), QStringLiteral("failed"),
                                     platform::Error(QStringLiteral("Domain"), i));
    Duzezu::logErrorMessageException(QStringLiteral("X"), QString(), DuzezuException{});
    Duzezu::logErrorMessageException(QString(), QStringLiteral("m"), std::nullopt);
    idle();
    auto s = session();
    // Ten errors are kept, the first with type 1 and ID 1; the eleventh is only counted, and the
    // two refused calls add nothing.
    EXPECT_EQ(s->errors.size(), 10);
    EXPECT_EQ(s->totalErrorCount, 11) << "a null ID or message is refused before it counts";
    EXPECT_EQ(s->errors.first()->errorType, 1);
    EXPECT_EQ(s->errors.first()->errorID, 1);
    // The error total is what the record says.
    payload::Reader r(*onQueue([&] { return s->data(); }));
    EXPECT_EQ(payload::readSession(r).errorTotal, 11);
}

TEST_F(Analytics, StoredSessionsKeepTheNewestFiftyOrTheConfiguredMaximum)
{
    // Stores 51 sessions, v0 to v50; the cap of 50 drops v0, so v1 is the oldest left.
    onQueue([this] {
        for (int i = 0; i <= 50; ++i) {
            DuzezuSession s(QStringLiteral("K"), QStringLiteral("v%1").arg(i), clock_.now());
            DuzezuSession::addToSavedSessions(s);
        }
    });
    auto stored = storedSessions();
    ASSERT_EQ(stored.size(), 50);
    EXPECT_EQ(stored.first().appVersion, QStringLiteral("v1"));
    EXPECT_EQ(stored.last().appVersion, QStringLiteral("v50"));

    // With the maximum at 5, adding one more keeps the newest five: v47, v48, v49, v50 and "last".
    Duzezu::setMaxSessionsSaved(5);
    onQueue([this] { DuzezuSession::addToSavedSessions(DuzezuSession(QStringLiteral("K"), QStringLiteral("last"), clock_.now())); });
    stored = storedSessions();
    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored.first().appVersion, QStringLiteral("v47"));
    EXPECT_EQ(stored.last().appVersion, QStringLiteral("last"));
}

TEST_F(Analytics, LocationIsCutToThreeDecimalsInTheSessionAndKeptWholeByTheFacade)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    // 52.1234567 becomes 52.123 and -13.98765 becomes -13.987; rounding would give -13.988, so the
    // cut goes toward zero.
    Duzezu::setLatitude(52.1234567, -13.98765, 3.0f, -5.5f);
    idle();
    auto s = session();
    EXPECT_DOUBLE_EQ(s->latitude, 52.123);
    EXPECT_DOUBLE_EQ(s->longitude, -13.987) << "truncated toward zero";
    // The expected 4.25 equals (3.0 + 5.5) / 2, the mean of the magnitudes of the two accuracy
    // arguments.
    EXPECT_FLOAT_EQ(s->accuracy, 4.25f);
    // The facade's current location keeps the unreduced values and stamps them with the clock's
    // time.
    const Duzezu::Location fix = Duzezu::currentLocation();
    EXPECT_TRUE(fix.valid);
    EXPECT_DOUBLE_EQ(fix.latitude, 52.1234567);
    EXPECT_EQ(fix.timestampMs, clock_.now().toMSecsSinceEpoch());
    // -0.0009 cut to three decimals gives 0.0.
    EXPECT_DOUBLE_EQ(DuzezuSession::reduceLocationPrecision(-0.0009), 0.0);
}

// A location and an event given before startSession reach no session; the new session starts at
// latitude 0 with an empty log.
TEST_F(Analytics, FixesBeforeTheStartReachNoSession)
{
    Duzezu::setLatitude(1.5, 2.5, 1, 1);
    Duzezu::logEvent(QStringLiteral("early"));
    Duzezu::startSession(QStringLiteral("KEY"));
    idle();
    EXPECT_DOUBLE_EQ(session()->latitude, 0.0);
    EXPECT_TRUE(session()->eventLog.isEmpty());
}

// A fault injector makes the work behind every facade call throw; each call must catch it and log
// a "Duzezu: Caught" line instead.
TEST_F(Analytics, EveryFacadeCallKeepsItsFailuresToItself)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    idle();
    Duzezu::setShowErrorInLogEnabled(true);
    Duzezu::setLogLevel(2);
    // Three kinds of exception: a standard one, a platform error and a thrown int that derives
    // from no exception class.
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error("disk on fire"); },
        [] { throw platform::Error(QStringLiteral("Domain"), 7); },
        [] { throw 42; },
    };
    const std::vector<std::function<void()>> calls = {
        [] { Duzezu::setLatitude(1, 2, 3, 4); },
        [] { Duzezu::logEvent(QStringLiteral("e")); },
        [] { Duzezu::endTimedEvent(QStringLiteral("e"), {}); },
        [] { Duzezu::logErrorMessageError(QStringLiteral("E"), QStringLiteral("m"), std::nullopt); },
        [] { Duzezu::logPageView(); },
        [] { Duzezu::logAllPageViews(nullptr); },
        [] { Duzezu::setUserID(QStringLiteral("u")); },
        [] { Duzezu::setGender(QStringLiteral("m")); },
        [] { Duzezu::setAge(30); },
        [] { Duzezu::setAppVersion(QStringLiteral("1")); },
        [] { Duzezu::pauseSession(); },
        [] { Duzezu::applicationWillEnterForeground(); },
        [] { Duzezu::applicationDidBecomeActive(); },
        [] { Duzezu::endSession(); },
        [] { Duzezu::createAndSendSession(); },
        [] { Duzezu::setServerURL(QStringLiteral("http://127.0.0.1/sess.do")); },
        [] { Duzezu::setSessionReportsOnCloseEnabled(true); },
    };
    for (const auto& thrower : throwers) {
        // The injector captures thrower by reference; it stays valid because it is used only
        // within this iteration.
        Duzezu::setFaultInjectorForTesting([&](const char*) { thrower(); });
        testsupport::ConsoleCapture console;
        for (const auto& call : calls)
            EXPECT_NO_THROW(call());
        EXPECT_TRUE(console.contains(QStringLiteral("Duzezu: Caught")));
    }
    // A start whose work fails is still a start: the next one is refused.
    Duzezu::resetSharedInstance();
    Duzezu::setFaultInjectorForTesting([](const char*) { throw std::runtime_error("no"); });
    EXPECT_NO_THROW(Duzezu::startSession(QStringLiteral("KEY")));
    EXPECT_TRUE(Duzezu::startSessionCalled());
    // Clearing the injector lets TearDown and later tests run the real work.
    Duzezu::setFaultInjectorForTesting({});
}

// At log level 2, no console line may contain the API key, the latitude's leading digits, the user
// ID or the push token's hex.
TEST_F(Analytics, NothingAboveTheDebugLevelCarriesTheKeyTheLocationOrTheUser)
{
    testsupport::ConsoleCapture console;
    Duzezu::setLogLevel(2);
    Duzezu::startSession(QStringLiteral("SECRETKEY0042"));
    Duzezu::setLatitude(47.376886, 8.541694, 5, 5);
    Duzezu::setUserID(QStringLiteral("user-8841"));
    Duzezu::setPushToken(QByteArray::fromHex("a1b2c3d4"));
    Duzezu::pauseSession();
    idle();
    // Waits for the start post and the pause post so the logging around both sends is captured.
    ASSERT_TRUE(waitForPosts(2));
    ASSERT_FALSE(console.lines().isEmpty());
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("SECRETKEY0042"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("47.37"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("user-8841"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("a1b2c3d4"))) << line.toStdString();
    }
}

// A session left on disk by a process that died is sent as crashed at the
// next start, with the pending crash log attached to it and to no other.
TEST_F(Analytics, LeftOverSessionIsReportedAsCrashedOnceWithThePendingCrashLog)
{
    // Builds a session with an event, then writes a crash report where the reporter expects its
    // file.
    Duzezu::startSession(QStringLiteral("KEY"));
    Duzezu::logEvent(QStringLiteral("last words"));
    Duzezu::setLatitude(1, 2, 0, 0);
    idle();
    const QString crashLog = DuzezuRVCrashReporter::sharedReporter()->crashReportPath();
    // The report's directory may not exist yet, so it is created first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(crashLog).path()));
    {
        QFile f(crashLog);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("crash log bytes");
    }

    dieAndRestart(QStringLiteral("KEY"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !receivedSessions().isEmpty(); }));
    QList<payload::Session> sent = receivedSessions();
    // Exactly one session arrives: the left-over one, since the restart's own session is still
    // running.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].crashedByte, 1);
    ASSERT_EQ(sent[0].events.size(), 1);
    EXPECT_EQ(sent[0].events[0].name, QStringLiteral("last words"));
    ASSERT_EQ(sent[0].errors.size(), 1);
    // The crash report is attached as an error of type 3 carrying the file's bytes, and is then no
    // longer pending.
    EXPECT_EQ(sent[0].errors[0].type, 3);
    EXPECT_EQ(sent[0].errors[0].report, QByteArray("crash log bytes"));
    EXPECT_FALSE(DuzezuRVCrashReporter::sharedReporter()->hasPendingCrashReport());

    // The next death leaves another session; it goes out without a crash log.
    Duzezu::logEvent(QStringLiteral("second words"));
    // The second death leaves a session but no crash report, so that session is sent as crashed
    // with no errors.
    dieAndRestart(QStringLiteral("KEY"));
    auto second = [&]() -> std::optional<payload::Session> {
        for (const payload::Session& s : receivedSessions())
            if (!s.events.isEmpty() && s.events[0].name == QStringLiteral("second words"))
                return s;
        return std::nullopt;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return second().has_value(); }));
    EXPECT_EQ(second()->crashedByte, 1);
    EXPECT_TRUE(second()->errors.isEmpty());
}

// Two unreadable current-session files: random bytes, and an archive whose serialization version
// is 2.
TEST_F(Analytics, UnreadableLeftOversAreSetAsideWithoutStoppingTheStart)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    platform::KeyedEncoder future(QStringLiteral("DuzezuSession"));
    future.encodeInt(QStringLiteral("serializationVersion"), 2);
    for (const Case& c : {Case{"not an archive", QByteArray("garbage\x01\x02")},
                          Case{"newer format", platform::KeyedArchive::encode(future.value())}}) {
        SCOPED_TRACE(c.name);
        Duzezu::resetSharedInstance();
        // setupForApiKey is called with the empty key so the file paths below are those of the
        // sessions created with it.
        DuzezuImpl::instance().setupForApiKey(QString()); // names the files for the empty key
        const QString path = onQueue([] { return DuzezuSession::currentSessionFilePath(); });
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Creating a session over the unreadable file still returns a session, stores nothing, and
        // leaves no crashed session decodable at that path.
        auto s = onQueue([this] { return DuzezuSession::sessionWithApiKey(QString(), clock_.now()); });
        ASSERT_TRUE(s);
        EXPECT_TRUE(storedSessions().isEmpty());
        EXPECT_FALSE(onQueue([&] { return DuzezuSession::decode(platform::KeyedArchive::readFile(path).value) != nullptr &&
                                             DuzezuSession::decode(platform::KeyedArchive::readFile(path).value)->crashed; }));
    }
}

// Stored sessions are let go only once their payload is filed as a block.
TEST_F(Analytics, SessionsStayStoredWhenThePayloadCannotBeFiled)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    ASSERT_TRUE(waitForPosts(1));
    onQueue([this] { DuzezuSession::addToSavedSessions(DuzezuSession(QStringLiteral("KEY"), QStringLiteral("old"), clock_.now())); });
    // Without a data key the sender files nothing.
    DuzezuGlobalVariableStorage::sharedInstance().setApiKey(QString());
    Duzezu::endSession();
    idle();
    auto stored = storedSessions();
    // Both remain: the old one added by hand and the one just ended, the old one first.
    ASSERT_EQ(stored.size(), 2) << "the unsent old one and the ended one";
    EXPECT_EQ(stored[0].appVersion, QStringLiteral("old"));

    DuzezuGlobalVariableStorage::sharedInstance().setApiKey(QStringLiteral("KEY"));
    // With the key restored, the resend drops both from the store within the queued call; the post
    // itself is awaited afterwards.
    onQueue([] { session()->sendSessionsToServerForCreateSession(); });
    EXPECT_TRUE(storedSessions().isEmpty());
    ASSERT_TRUE(waitForPosts(2));
    EXPECT_EQ(payload::decode(bodies().last()).sessions.size(), 2);
}

// An ended session is sent once; afterwards neither the store nor the current-session file holds
// it.
TEST_F(Analytics, AnEndedSessionIsSentOnceAndNotStoredAgain)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    Duzezu::endSession();
    ASSERT_TRUE(waitForPosts(2));
    idle();
    EXPECT_TRUE(storedSessions().isEmpty());
    EXPECT_FALSE(QFile::exists(onQueue([] { return DuzezuSession::currentSessionFilePath(); })));
    // The next session's first send carries nothing of the ended one.
    Duzezu::createAndSendSession();
    ASSERT_TRUE(waitForPosts(3));
    // Over all three posts only one session arrives, so createAndSendSession did not send the
    // ended one again.
    EXPECT_EQ(receivedSessions().size(), 1);
}

// With reports on pause left at their default, the pause posts the session; resuming 30 s later
// starts a new one, whose first send must not repeat it.
TEST_F(Analytics, ASessionReportedAtItsPauseIsNotStoredAgainWhenReplaced)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    Duzezu::logEvent(QStringLiteral("seen"));
    post(Application::WillResignActiveNotification);
    ASSERT_TRUE(waitForPosts(2));
    ASSERT_EQ(receivedSessions().size(), 1) << "reported at the pause";
    clock_.advanceSeconds(30);
    post(Application::DidBecomeActiveNotification);
    ASSERT_TRUE(waitForPosts(3));
    idle();
    EXPECT_TRUE(storedSessions().isEmpty());
    EXPECT_EQ(receivedSessions().size(), 1);
}

// setAgeInYears stores the first day of the year that many years before the clock's year; 0 and
// 151 are refused and leave the earlier value.
TEST_F(Analytics, UserFactsAreCheckedByTheSession)
{
    auto s = onQueue([this] { return DuzezuSession::sessionWithApiKey(QStringLiteral("K"), clock_.now()); });
    onQueue([&] {
        s->setAgeInYears(30);
        EXPECT_EQ(s->age, QDateTime(QDate(1994, 1, 1), QTime(0, 0)));
        s->setAgeInYears(0);
        s->setAgeInYears(151);
        EXPECT_EQ(s->age.date().year(), 1994);
        // Gender parsing is case-sensitive: "m" gives 1, "f" gives 0, and "M" or any other text
        // gives -1.
        for (const auto& [text, value] : std::vector<std::pair<QString, int>>{{"m", 1}, {"f", 0}, {"M", -1}, {"x", -1}}) {
            s->setGenderAsString(text);
            EXPECT_EQ(s->gender, value) << text.toStdString();
        }
    });
}

// Options with unknown keys become string lists: scalars become one item, lists keep their scalar
// items and drop maps, nested maps are dropped, a date becomes its milliseconds and true becomes
// "1".
TEST_F(Analytics, LaunchOptionsWithoutKnownKeysAreParsedGenerically)
{
    const QVariantMap options{
        {QStringLiteral("text"), QStringLiteral("hello")},
        {QStringLiteral("list"), QVariantList{42, QStringLiteral("x"), QVariantMap{}}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("a"), 1}}},
        {QStringLiteral("when"), QDateTime::fromMSecsSinceEpoch(1999)},
        {QStringLiteral("flag"), true},
    };
    Duzezu::setLaunchOptions(options);
    const QVariantMap s = DuzezuGlobalVariableStorage::sharedInstance().launchOptions();
    EXPECT_EQ(s.value(QStringLiteral("text")).toStringList(), QStringList{QStringLiteral("hello")});
    EXPECT_EQ(s.value(QStringLiteral("list")).toStringList(), (QStringList{QStringLiteral("42"), QStringLiteral("x")}));
    EXPECT_FALSE(s.contains(QStringLiteral("nested")));
    EXPECT_EQ(s.value(QStringLiteral("when")).toStringList(), QStringList{QStringLiteral("1999")});
    EXPECT_EQ(s.value(QStringLiteral("flag")).toStringList(), QStringList{QStringLiteral("1")});

    // A URL under the known launch-options key is kept as a one-item list holding the URL itself,
    // not as a string.
    Duzezu::setLaunchOptions(QVariantMap{{QStringLiteral("UIApplicationLaunchOptionsURLKey"), QUrl(QStringLiteral("alarm://x"))}});
    EXPECT_EQ(DuzezuGlobalVariableStorage::sharedInstance().launchOptions().value(QStringLiteral("UIApplicationLaunchOptionsURLKey")),
              QVariant(QVariantList{QUrl(QStringLiteral("alarm://x"))}));
}

// Small containers standing in for the UI layer's navigation and tab views.
class SmallNavigation : public platform::ViewController, public DuzezuNavigationContainer {
public:
    DuzezuNavigationControllerDelegate* navigationDelegate() const override { return delegate_; }
    void setNavigationDelegate(DuzezuNavigationControllerDelegate* d) override { delegate_ = d; }
    // Calls will-show and then did-show on whatever delegate is installed at that moment, as a
    // real navigation container would.
    void show(platform::ViewController* vc)
    {
        if (delegate_)
            delegate_->navigationControllerWillShowViewController(this, vc, true);
        if (delegate_)
            delegate_->navigationControllerDidShowViewController(this, vc, true);
    }
    DuzezuNavigationControllerDelegate* delegate_ = nullptr;
};

class SmallTabs : public platform::ViewController, public DuzezuTabBarContainer {
public:
    DuzezuTabBarControllerDelegate* tabBarDelegate() const override { return delegate_; }
    void setTabBarDelegate(DuzezuTabBarControllerDelegate* d) override { delegate_ = d; }
    // A delegate that refuses the selection stops it before did-select and makes select return
    // false.
    bool select(platform::ViewController* vc)
    {
        if (delegate_ && !delegate_->tabBarControllerShouldSelectViewController(this, vc))
            return false;
        if (delegate_)
            delegate_->tabBarControllerDidSelectViewController(this, vc);
        return true;
    }
    DuzezuTabBarControllerDelegate* delegate_ = nullptr;
};

// Overrides only did-show, so the base class answers will-show; shown counts how many did-show
// calls get through.
struct OnlyDidShow : DuzezuNavigationControllerDelegate {
    void navigationControllerDidShowViewController(QObject*, QObject*, bool) override { ++shown; }
    int shown = 0;
};

// Refuses every tab selection, to check the refusal passes through the page-view proxy.
struct RefusesTabs : DuzezuTabBarControllerDelegate {
    bool tabBarControllerShouldSelectViewController(QObject*, QObject*) override { return false; }
};

TEST_F(Analytics, PageViewsAreCountedForShownViewsAndSelectedTabs)
{
    Duzezu::startSession(QStringLiteral("KEY"));
    SmallNavigation nav;
    OnlyDidShow host;
    nav.setNavigationDelegate(&host);
    platform::ViewController page;
    Duzezu::logAllPageViews(&nav);
    // Installing twice stacks two proxies, yet the host delegate is called only once per show.
    Duzezu::logAllPageViews(&nav); // a second proxy wraps the first
    nav.show(&page);
    EXPECT_EQ(host.shown, 1);
    idle();
    // Both proxies ask to count the view, and views closer than 0.3 s apart count once, so the
    // first show gives 1.
    EXPECT_EQ(session()->pageViewCount, 1) << "both proxies ask; the 0.3 s rule lets one count";
    // 300 ms after the counted view is still inside the window; the next show, 601 ms after it,
    // counts.
    clock_.advanceMSecs(300);
    nav.show(&page);
    idle();
    EXPECT_EQ(session()->pageViewCount, 1);
    clock_.advanceMSecs(301);
    nav.show(&page);
    idle();
    EXPECT_EQ(session()->pageViewCount, 2);

    SmallTabs tabs;
    Duzezu::logAllPageViews(&tabs);
    clock_.advanceSeconds(1);
    // The tab container had no delegate, so the proxy answers yes by itself and the selection
    // counts as the third view.
    EXPECT_TRUE(tabs.select(&page)) << "no host delegate answers yes";
    idle();
    EXPECT_EQ(session()->pageViewCount, 3);

    SmallTabs refusing;
    RefusesTabs refuser;
    refusing.setTabBarDelegate(&refuser);
    Duzezu::logAllPageViews(&refusing);
    EXPECT_FALSE(refusing.select(&page));

    // A plain view controller is neither navigation nor tab container, so no proxy is created for
    // it.
    const int proxies = DuzezuPageViewDelegate::proxyCount();
    platform::ViewController plain;
    Duzezu::logAllPageViews(&plain);
    EXPECT_EQ(DuzezuPageViewDelegate::proxyCount(), proxies);
}

TEST_F(Analytics, FileCacheKeepsObjectsPerPrefixKeyAndVersion)
{
    // The cache is a single instance: a second create returns it unchanged and keeps the first
    // key.
    DuzezuFileCache* cache = DuzezuFileCache::createInstanceWithApiKey(QStringLiteral("KEY"), QStringLiteral("118"));
    EXPECT_EQ(DuzezuFileCache::createInstanceWithApiKey(QStringLiteral("OTHER"), QStringLiteral("1")), cache);
    EXPECT_EQ(cache->apiKey(), QStringLiteral("KEY"));
    EXPECT_FALSE(cache->get(QStringLiteral("never")));
    const auto current = cache->save(QCborValue(QStringLiteral("new")), QStringLiteral("p"));
    // Passing false stores under a second path, so the two values of prefix "p" do not overwrite
    // each other.
    const auto legacy = cache->save(QCborValue(QStringLiteral("old")), QStringLiteral("p"), false);
    ASSERT_TRUE(current && legacy);
    EXPECT_NE(*current, *legacy);
    EXPECT_TRUE(current->endsWith(QStringLiteral("/duzezuCache_p_KEY_118.archive")));
    EXPECT_EQ(cache->get(QStringLiteral("p"))->toString(), QStringLiteral("new"));
    EXPECT_EQ(cache->get(QStringLiteral("p"), false)->toString(), QStringLiteral("old"));
    // remove reports whether something was removed, so a second removal returns false.
    EXPECT_TRUE(cache->remove(QStringLiteral("p")));
    EXPECT_FALSE(cache->get(QStringLiteral("p")));
    EXPECT_FALSE(cache->remove(QStringLiteral("p")));
    // A prefix containing "../" is refused and nothing is saved.
    EXPECT_FALSE(cache->save(QCborValue(1), QStringLiteral("../escape")));
}

} // namespace
