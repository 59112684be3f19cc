// The app's analytics road end to end: the real program posts to a loopback
// analytics server, and a reader written from the wire format decodes it.
#include "tests/analytics_session/PayloadDecoder.h"
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

class Collector {
public:
    Collector()
    {
        server_.set_keep_alive_max_count(1);
        server_.Post("/sess.do", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex_);
            bodies_.append(QByteArray::fromStdString(req.body));
            res.status = 200;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Collector()
    {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    QList<QByteArray> bodies() const
    {
        std::lock_guard l(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    QList<QByteArray> bodies_;
};

class AnalyticsRoad : public ::testing::Test {
protected:
    QStringList args() const
    {
        return {QStringLiteral("--data-dir"), dir_.path(), QStringLiteral("--screenshot"), dir_.path() + QStringLiteral("/s.png"),
                QStringLiteral("--set"), QStringLiteral("analytics_host=127.0.0.1:%1").arg(collector_.port())};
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
    void runToTheEnd()
    {
        QProcess p;
        prepare(p);
        p.start();
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    QList<payload::Payload> payloads(qsizetype from = 0) const
    {
        QList<payload::Payload> out;
        const auto bodies = collector_.bodies();
        for (qsizetype i = from; i < bodies.size(); ++i)
            out << payload::decode(bodies[i]);
        return out;
    }

    QTemporaryDir dir_;
    Collector collector_;
};

TEST_F(AnalyticsRoad, LaunchPostsTheSessionAndAKilledRunComesBackAsCrashed)
{
    ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());

    // First run: the start posts at once, with the configured key (spaces
    // removed) and the app version.
    runToTheEnd();
    ASSERT_FALSE(collector_.bodies().isEmpty()) << "the start posts a payload";
    for (const payload::Payload& p : payloads()) {
        EXPECT_TRUE(p.checksumOk);
        EXPECT_EQ(p.apiKey, QStringLiteral("E2EKEY7731"));
        EXPECT_EQ(p.appVersion, QStringLiteral(ALARMCLOCK_VERSION));
    }

    // Second run: the session the first run ended goes out at the start.
    const qsizetype afterFirst = collector_.bodies().size();
    runToTheEnd();
    QList<payload::Session> sessions;
    for (const payload::Payload& p : payloads(afterFirst))
        sessions += p.sessions;
    ASSERT_EQ(sessions.size(), 1) << "the first run's session, once";
    EXPECT_EQ(sessions[0].appVersion, QStringLiteral(ALARMCLOCK_VERSION));
    EXPECT_EQ(sessions[0].crashedByte, 0);
    EXPECT_GE(sessions[0].length, 0) << "it was ended";

    // Third run, killed once it has posted: it leaves its session behind.
    const qsizetype afterSecond = collector_.bodies().size();
    {
        QProcess p;
        prepare(p);
        p.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return collector_.bodies().size() > afterSecond; }, 30000));
        p.kill();
        p.waitForFinished();
    }

    // Fourth run: the left-over session is reported as crashed.
    const qsizetype afterKill = collector_.bodies().size();
    runToTheEnd();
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
