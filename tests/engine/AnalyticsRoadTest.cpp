// The app's analytics road end to end: the real program posts to a loopback
// analytics server, and a reader written from the wire format decodes it.
#include "tests/analytics_session/PayloadDecoder.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AnalyticsRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        collector_.server().Post("/sess.do", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        collector_.start();
    }
    QList<QByteArray> bodies() const { return collector_.postedBodies("/sess.do"); }
    QStringList args() const
    {
        return {QStringLiteral("--data-dir"), dir_.path(), QStringLiteral("--set"),
                QStringLiteral("analytics_host=") + collector_.host()};
    }
    void prepare(QProcess& p, const QStringList& extra = {}) const
    {
        p.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
        p.setArguments(args() + extra);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The key comes from the environment; the transport from the command line.
        env.insert(QStringLiteral("ALARMCLOCK_ANALYTICS_API_KEY"), QStringLiteral("E2E KEY 7731"));
        env.insert(QStringLiteral("ALARMCLOCK_ANALYTICS_SECURE"), QStringLiteral("0"));
        p.setProcessEnvironment(env);
    }
    // Runs the app until the collector has what `posted` waits for, then
    // ends it as a desktop session would (SIGTERM, a clean quit). A run
    // that quit on its own after a fixed while would race its own posts.
    void runUntil(const std::function<bool()>& posted)
    {
        QProcess p;
        prepare(p);
        p.start();
        const bool arrived = testsupport::waitUntil(posted, 60000);
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string output = p.readAll().toStdString();
        ASSERT_TRUE(arrived) << output;
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << output;
        ASSERT_EQ(p.exitCode(), 0) << output;
    }
    QList<payload::Session> sessions(qsizetype from) const
    {
        QList<payload::Session> out;
        for (const payload::Payload& p : payloads(from))
            out += p.sessions;
        return out;
    }
    QList<payload::Payload> payloads(qsizetype from = 0) const
    {
        QList<payload::Payload> out;
        const auto all = bodies();
        for (qsizetype i = from; i < all.size(); ++i)
            out << payload::decode(all[i]);
        return out;
    }

    QTemporaryDir dir_;
    testsupport::LoopbackServer collector_;
};

TEST_F(AnalyticsRoad, LaunchPostsTheSessionAndAKilledRunComesBackAsCrashed)
{
    ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());

    // First run: the start posts at once, with the configured key (spaces
    // removed) and the app version.
    const qint64 firstBegan = QDateTime::currentMSecsSinceEpoch();
    runUntil([&] { return !bodies().isEmpty(); });
    const qint64 firstEnded = QDateTime::currentMSecsSinceEpoch();
    for (const payload::Payload& p : payloads()) {
        EXPECT_TRUE(p.checksumOk);
        EXPECT_EQ(p.apiKey, QStringLiteral("E2EKEY7731"));
        EXPECT_EQ(p.appVersion, QStringLiteral(ALARMCLOCK_VERSION));
    }

    // Second run: the session the first run ended goes out at the start.
    const qsizetype afterFirst = bodies().size();
    runUntil([&] { return !sessions(afterFirst).isEmpty(); });
    const QList<payload::Session> first = sessions(afterFirst);
    ASSERT_EQ(first.size(), 1) << "the first run's session, once";
    EXPECT_EQ(first[0].appVersion, QStringLiteral(ALARMCLOCK_VERSION));
    EXPECT_EQ(first[0].crashedByte, 0);
    // It began and ended inside the first run, which showed the window for
    // a while before it quit.
    EXPECT_GE(first[0].start, firstBegan);
    EXPECT_GT(first[0].length, 0) << "it was ended";
    EXPECT_LE(first[0].start + first[0].length, firstEnded);

    // Third run, killed once it has posted: it leaves its session behind.
    const qsizetype afterSecond = bodies().size();
    {
        QProcess p;
        prepare(p);
        p.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return bodies().size() > afterSecond; }));
        p.kill();
        p.waitForFinished();
    }

    // Fourth run: the left-over session is reported as crashed.
    const qsizetype afterKill = bodies().size();
    runUntil([&] {
        for (const payload::Session& s : sessions(afterKill))
            if (s.crashedByte == 1)
                return true;
        return false;
    });
    QList<payload::Session> crashed;
    for (const payload::Payload& p : payloads(afterKill)) {
        EXPECT_EQ(p.apiKey, QStringLiteral("E2EKEY7731"));
        for (const payload::Session& s : p.sessions)
            if (s.crashedByte == 1)
                crashed << s;
    }
    ASSERT_EQ(crashed.size(), 1);
    EXPECT_EQ(crashed[0].length, -1) << "it never ended";
    EXPECT_EQ(crashed[0].appVersion, QStringLiteral(ALARMCLOCK_VERSION));
}

} // namespace
