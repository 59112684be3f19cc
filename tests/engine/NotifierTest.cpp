// The notifier end to end: the real program on a private D-Bus session bus
// whose org.freedesktop.Notifications is a recording stand-in.
#include "StoreFile.h"
#include "OtherUser.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/SmallFileSystem.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/LocalNotification.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PrivateSocket.h"
#include "platform/foundation/RunningCopy.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/NotifierProcess.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A desktop's notification service that records what it is asked to show;
// a moment later a person dismisses each notification, or clicks it, or
// leaves it up.
class RecordingNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint replacesId = 0;
        QString body;
        QStringList actions;
        QVariantMap hints;
        QDateTime at;
    };
    enum class Person { Dismisses, Clicks, LeavesItUp };
    explicit RecordingNotifications(const QDBusConnection& bus) : bus_(bus) {}
    QList<Shown> shown;
    Person person = Person::Dismisses;
    // False: a close is never answered, as by a desktop that is slow to.
    bool answersCloses = true;

public slots:
    uint Notify(const QString&, uint replacesId, const QString&, const QString&, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int)
    {
        shown << Shown{replacesId, body, actions, hints, QDateTime::currentDateTime()};
        const uint id = uint(shown.size());
        if (person == Person::LeavesItUp)
            return id;
        QTimer::singleShot(300, this, [this, id] {
            // A click leaves the notification up (as a resident one stays),
            // so its notifier is still there when the app comes.
            const bool click = person == Person::Clicks;
            QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        click ? QStringLiteral("ActionInvoked") : QStringLiteral("NotificationClosed"));
            if (click)
                m << id << QStringLiteral("default");
            else
                m << id << uint(2);
            bus_.send(m);
        });
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    void CloseNotification(uint)
    {
        if (!answersCloses)
            setDelayedReply(true);
    }

private:
    QDBusConnection bus_;
};

// Each notification once: one changed in place (to say that it rings
// unheard) is shown again with the id it replaces.
int firstShowings(const QList<RecordingNotifications::Shown>& shown)
{
    return int(std::count_if(shown.cbegin(), shown.cend(), [](const RecordingNotifications::Shown& s) { return s.replacesId == 0; }));
}

// A session bus of the test's own, with the stand-in on it.
class PrivateBus {
public:
    PrivateBus()
    {
        if (!dbus_.ok())
            return;
        service_ = std::make_unique<RecordingNotifications>(dbus_.bus());
        dbus_.bus().registerObject(QStringLiteral("/org/freedesktop/Notifications"), service_.get(), QDBusConnection::ExportAllSlots);
        dbus_.bus().registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    bool ok() const { return dbus_.ok() && service_; }
    const QString& failure() const { return dbus_.failure(); }
    const QString& address() const { return dbus_.address(); }
    qint64 daemonPid() const { return dbus_.daemonPid(); }
    RecordingNotifications& service() { return *service_; }

private:
    testsupport::PrivateDBus dbus_{QStringLiteral("notifier-test")};
    std::unique_ptr<RecordingNotifications> service_; // goes before the bus
};

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }

QByteArray commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The notifiers running for a data directory or a folder in it.
// The notifiers (or, with notifiersOnly false, any of the app's processes)
// whose data directory is dataDir or under it. A notifier the app forked as
// it closed carries the app's command line until it has started the
// program anew.
QList<qint64> notifiersUnder(const QString& dataDir, bool notifiersOnly = true)
{
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid == getpid())
            continue;
        const QList<QByteArray> args = commandLine(pid).split('\0');
        const qsizetype at = args.indexOf(QByteArrayLiteral("--data-dir"));
        if ((notifiersOnly && !args.contains(QByteArrayLiteral("--notifier"))) || at < 0 || at + 1 >= args.size())
            continue;
        const QString where = QFile::decodeName(args.at(at + 1));
        if (where == dataDir || where.startsWith(dataDir + u'/'))
            found << pid;
    }
    return found;
}

// The session a process leads or belongs to, from /proc.
qint64 sessionOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(3).toLongLong(); // state, ppid, pgrp, session
}

// The process has taken SIGTERM in hand (the app, to end in order).
bool endsInOrder(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The app and its notifier on a busy machine: starting the program alone
// has taken over ten seconds there.
using testsupport::kBusyMs;
// How late a notifier already waiting on its timer may deliver on such a
// machine; a timer it missed shows as far later, or never.
constexpr int kOnTimeSecs = 60;

// The first whole minute at least `seconds` ahead.
QDateTime wholeMinuteAhead(int seconds)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    do
        due = due.addSecs(60);
    while (now.secsTo(due) < seconds);
    return due;
}

class Notifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
        ASSERT_TRUE(bus.ok()) << qPrintable(bus.failure());
        // A store after its first launch.
        QProcess seed;
        seed.setProcessEnvironment(env(QStringLiteral("offscreen")));
        seed.start(app(), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--screenshot"), dir.path() + QStringLiteral("/seed.png")});
        ASSERT_TRUE(seed.waitForFinished(kBusyMs));
        ASSERT_EQ(storedRunCount(store()), QStringLiteral("1"));
    }
    void TearDown() override
    {
        // What a test left on its data directories ends with it, failed or
        // not: the lock's holder, and every notifier by its command line (one
        // on a file system gone from under the directory holds no lock to
        // see, and NotifierProcess::stop from here names another program's
        // socket), also one forked as an app closed and not yet started.
        QList<qint64> left = notifiersUnder(dir.path(), false);
        const qint64 holder = lockHolder();
        if (holder != getpid() && alive(holder) && !left.contains(holder))
            left << holder;
        for (const qint64 pid : left) {
            ::kill(pid_t(pid), SIGTERM);
            ::kill(pid_t(pid), SIGCONT); // one a test stopped
        }
        for (const qint64 pid : left)
            if (!testsupport::waitUntil([&] { return !alive(pid); }, 10000))
                ::kill(pid_t(pid), SIGKILL);
    }

    static QString app() { return QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")); }
    QString store() const { return dir.path() + QStringLiteral("/AlarmClockApp.sqlite"); }
    QProcessEnvironment env(const QString& platform) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        for (const auto& [name, value] : envChanges)
            value.isEmpty() ? e.remove(name) : e.insert(name, value);
        return e;
    }
    // An enabled alarm, in the test's store unless another is named;
    // soundType 0 rings it in the app without a sound.
    void addAlarm(const QString& name, const QTime& time, int id = 1, const QString& repeatDays = QStringLiteral("0000000"),
                  const QString& storeFile = QString(), int soundType = 1)
    {
        storeRows(storeFile.isEmpty() ? store() : storeFile,
             QStringLiteral("INSERT INTO Alarm (ID, IsEnabled, Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, "
                            "ShouldVibrate, ShuffleiPodMusic, SoundFadeInMins, SnoozeMins, SnoozeCounter, LastSaveDateTime, "
                            "AutoSnoozeSecs, AutoSnoozeTotalTimes, AutoSnoozeExecutedTimes) "
                            "VALUES (?, 1, ?, ?, ?, 'Classic', '', ?, 0.8, 0, 0, -1, 10, 0, ?, -1, 5, 0)"),
             {id, name, time.toString(QStringLiteral("HH:mm:00")), repeatDays, soundType,
              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    }
    // The app on the data directory (named as `where` when given),
    // offscreen, its output in one channel.
    void startApp(QProcess& p, const QStringList& more = {}, const QString& where = QString()) const
    {
        p.setProcessEnvironment(env(QStringLiteral("offscreen")));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(app(), QStringList{QStringLiteral("--data-dir"), where.isEmpty() ? dir.path() : where} + more);
    }
    // Runs the app until it has run on the store `runs` times, then ends it
    // as a logout would; its output in appOutput.
    void runAndTerminate(int runs = 2, const QString& where = QString())
    {
        QProcess p;
        startApp(p, {}, where);
        const bool up = testsupport::waitUntil(
            [&] { return storedRunCount(store()) == QString::number(runs) || p.state() == QProcess::NotRunning; }, kBusyMs);
        appPid = p.processId();
        p.terminate();
        const bool ended = p.waitForFinished(kBusyMs);
        appOutput = p.readAll().toStdString();
        ASSERT_TRUE(up && storedRunCount(store()) == QString::number(runs)) << "the app starts\n" << appOutput;
        ASSERT_TRUE(ended);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << appOutput;
        EXPECT_EQ(p.exitCode(), 0);
    }
    std::string notifierLog() const
    {
        QFile log(dir.path() + QStringLiteral("/notifier.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string("(no notifier.log)");
    }
    qint64 lockHolder() const { return platform::DataDirectoryLock(dir.path()).holderPid(); }
    // What the data directory's list of notifications holds.
    QList<platform::LocalNotification> scheduledInList() const
    {
        platform::Paths::setDataDirectory(dir.path());
        const auto scheduled = platform::LocalNotificationStore().scheduledLocalNotifications();
        platform::Paths::setDataDirectory(QString());
        return scheduled;
    }
    // The notifier that holds the data directory once the app is gone.
    qint64 waitForNotifier()
    {
        qint64 pid = 0;
        testsupport::waitUntil([&] {
            pid = lockHolder();
            return pid != 0 && pid != appPid && alive(pid);
        }, kBusyMs);
        return pid;
    }

    // The notifier a closed app left, with its alarm three hours ahead.
    qint64 notifierOfAClosedApp()
    {
        addAlarm(QStringLiteral("Later"), QTime::currentTime().addSecs(3 * 3600));
        runAndTerminate();
        return waitForNotifier();
    }
    // Waits for a notifier that delivered to end on its own, its sound
    // played and its notifications closed: ended while its sound starts, it
    // could leave the machine's sound stack locked (see DESIGN.md).
    void waitForEnd(qint64 notifier)
    {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
    }
    // Ends notifiers a test leaves that its data directory's lock does not
    // name (of another directory, or of a file system mounted over it).
    static void endNotifiers(const QList<qint64>& pids)
    {
        for (const qint64 pid : pids)
            if (alive(pid)) {
                ::kill(pid_t(pid), SIGTERM);
                if (!testsupport::waitUntil([&] { return !alive(pid); }, 10000))
                    ::kill(pid_t(pid), SIGKILL);
            }
    }

    // What a closing app leaves: a notification a few seconds ahead.
    void leaveNotificationAhead(int seconds) { leaveNotifications(dir.path(), {{QDateTime::currentDateTime().addSecs(seconds), QStringLiteral("Wake up")}}); }
    struct Left {
        QDateTime at;
        QString body;
        int alarmID = 0; // of an alarm in the store, as the app lists one; 0: none
    };
    static void leaveNotifications(const QString& where, const QList<Left>& list)
    {
        platform::Paths::setDataDirectory(where);
        {
            platform::LocalNotificationStore scheduled;
            for (const Left& left : list) {
                platform::LocalNotification n;
                n.fireDate = left.at;
                n.alertBody = left.body;
                n.alertAction = QStringLiteral("View");
                n.soundName = QStringLiteral("Classic.wav");
                if (left.alarmID)
                    n.userInfo.insert(QStringLiteral("AlarmID"), left.alarmID);
                scheduled.scheduleLocalNotification(n);
            }
            scheduled.synchronize();
        }
        platform::Paths::setDataDirectory(QString());
    }
    // Started the way the app starts it, on the private bus, for the data
    // directory given (the test's by default), with more of its environment
    // when given.
    bool startNotifier(const QString& where = QString(), const QList<std::pair<const char*, QByteArray>>& environment = {})
    {
        return withNotifierEnvironment(
            environment, [&] { return platform::NotifierProcess::start(app(), where.isEmpty() ? dir.path() : where); });
    }
    // A start waits for its notifier's answer: these start side by side.
    bool startNotifiers(const QStringList& wheres)
    {
        const QString program = app();
        return withNotifierEnvironment({}, [&] {
            std::vector<std::future<bool>> starts;
            for (const QString& where : wheres)
                starts.push_back(
                    std::async(std::launch::async, [program, where] { return platform::NotifierProcess::start(program, where); }));
            bool all = true;
            for (std::future<bool>& started : starts)
                all = started.get() && all;
            return all;
        });
    }
    bool withNotifierEnvironment(const QList<std::pair<const char*, QByteArray>>& environment, const std::function<bool()>& start)
    {
        QList<std::pair<const char*, std::optional<QByteArray>>> saved;
        for (const auto& [name, value] : environment + QList<std::pair<const char*, QByteArray>>{
                                                          {"DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()}}) {
            saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            qputenv(name, value);
        }
        const bool started = start();
        for (const auto& [name, value] : saved)
            value ? qputenv(name, *value) : qunsetenv(name);
        return started;
    }

    PrivateBus bus;
    QTemporaryDir dir;
    qint64 appPid = 0;
    std::string appOutput;
    // For the processes the test starts: an empty value unsets.
    QList<std::pair<QString, QString>> envChanges;
};

TEST_F(Notifier, AClosedAppsAlarmIsShownAndHeardAtItsTimeAndTheNotifierEnds)
{
    // An alarm at the next whole minute that is at least 8 seconds away.
    const QDateTime due = wholeMinuteAhead(8);
    addAlarm(QStringLiteral("Wake up"), due.time());

    runAndTerminate();
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << "the notifier holds the data directory";
    EXPECT_TRUE(commandLine(notifier).contains("--notifier"));
    EXPECT_NE(sessionOf(notifier), sessionOf(getpid())) << "a session of its own: the terminal's hangup does not reach it";
    if (QDateTime::currentDateTime() < due.addSecs(-1)) {
        EXPECT_TRUE(bus.service().shown.isEmpty()) << "nothing before its time";
    }

    ASSERT_TRUE(testsupport::waitUntil([&] { return !bus.service().shown.isEmpty(); }, kBusyMs));
    const auto shown = bus.service().shown.first();
    EXPECT_EQ(shown.body, QStringLiteral("Wake up"));
    EXPECT_GE(shown.at, due.addSecs(-1));
    EXPECT_LE(shown.at, due.addSecs(kOnTimeSecs));
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("View")));
    EXPECT_TRUE(shown.hints.value(QStringLiteral("sound-file")).toString().endsWith(QStringLiteral("/Classic.wav")));

    // Its sound played and nothing left: it lets go and ends.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
    EXPECT_EQ(lockHolder(), 0);
    EXPECT_NE(notifierLog().find("nothing left to deliver"), std::string::npos) << notifierLog();
}

TEST_F(Notifier, ClickingTheNotificationOpensTheAppWhichTakesTheDataDirectoryBack)
{
    bus.service().person = RecordingNotifications::Person::Clicks;
    leaveNotificationAhead(5);
    ASSERT_TRUE(startNotifier());
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    ASSERT_TRUE(testsupport::waitUntil([&] { return !bus.service().shown.isEmpty(); }, kBusyMs)) << notifierLog();
    EXPECT_EQ(bus.service().shown.first().body, QStringLiteral("Wake up"));
    EXPECT_TRUE(bus.service().shown.first().actions.contains(QStringLiteral("default")));

    // The click opens the app on the same data directory; the notifier
    // hands it over and ends.
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(store()) == QStringLiteral("2"); }, kBusyMs)) << notifierLog();
    qint64 opened = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        opened = lockHolder();
        return opened != 0 && opened != notifier && alive(opened);
    }, kBusyMs)) << notifierLog();
    EXPECT_FALSE(commandLine(opened).contains("--notifier"));
    EXPECT_TRUE(commandLine(opened).contains(dir.path().toLocal8Bit())) << commandLine(opened).toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
    EXPECT_NE(notifierLog().find("the app takes over"), std::string::npos) << notifierLog();
    // Once, changed in place at most (to say that it rings unheard).
    EXPECT_EQ(firstShowings(bus.service().shown), 1);

    // The app ends as a logout would; nothing is left for a notifier.
    ASSERT_GT(opened, 0);
    ::kill(pid_t(opened), SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(opened); }, kBusyMs));
    EXPECT_EQ(lockHolder(), 0);
}

std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// While the app is closed the list is the notifier's: whatever is put in
// the file's place after it read it, it delivers what it holds, at its
// time, and writes the list again. Each damage has a data directory and a
// notifier of its own, all at once; the pipe's is the one with the app's
// store, which then starts.
TEST_F(Notifier, AListDamagedWhileTheNotifierWaitsIsStillDeliveredAtItsTime)
{
    const QString listName = QStringLiteral("LocalNotifications.cbor");
    const std::vector<testsupport::FileDamage> damages = testsupport::fileDamages(true);
    // Far enough ahead for a busy machine to start them all and damage the lists.
    const QDateTime first = QDateTime::currentDateTime().addSecs(45);
    const QDateTime second = first.addSecs(3);
    QStringList dirs;
    for (const testsupport::FileDamage& d : damages) {
        const bool pipe = QByteArray(d.name) == "a pipe";
        const QString where = pipe ? dir.path() : dir.filePath(QString::fromLatin1(d.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(where));
        // A third one far ahead keeps the notifier waiting afterwards.
        leaveNotifications(where, {{first, QStringLiteral("%1, first").arg(QLatin1String(d.name))},
                                   {second, QStringLiteral("%1, second").arg(QLatin1String(d.name))},
                                   {first.addSecs(3600), QStringLiteral("%1, later").arg(QLatin1String(d.name))}});
        dirs << where;
    }
    ASSERT_TRUE(startNotifiers(dirs));
    QList<qint64> notifiers;
    // They wait for an hour more: they go with the test, failed or not.
    const std::unique_ptr<void, std::function<void(void*)>> ending(this, [&](void*) {
        for (const qint64 pid : notifiers)
            if (alive(pid))
                ::kill(pid_t(pid), SIGKILL);
    });
    for (const QString& where : dirs) {
        qint64 pid = 0;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            pid = platform::DataDirectoryLock(where).holderPid();
            return alive(pid) && readAll(where + QStringLiteral("/notifier.log")).find("3 to deliver") != std::string::npos;
        }, kBusyMs)) << where.toStdString() << ": the notifier read its list";
        notifiers << pid;
    }
    for (size_t i = 0; i < damages.size(); ++i)
        ASSERT_TRUE(damages[i].apply(dirs[int(i)] + u'/' + listName)) << damages[i].name;
    ASSERT_LT(QDateTime::currentDateTime(), first.addSecs(-1)) << "damaged before the first one's time";

    ASSERT_TRUE(testsupport::waitUntil([&] { return firstShowings(bus.service().shown) >= int(2 * damages.size()); }, kBusyMs))
        << bus.service().shown.size() << " shown; " << readAll(dir.filePath(QStringLiteral("notifier.log")));
    for (size_t i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(damages[i].name);
        for (const auto& [body, at] : {std::pair{QStringLiteral("%1, first"), first}, std::pair{QStringLiteral("%1, second"), second}}) {
            const QString want = body.arg(QLatin1String(damages[i].name));
            const auto it = std::find_if(bus.service().shown.cbegin(), bus.service().shown.cend(),
                                         [&](const RecordingNotifications::Shown& s) { return s.body == want; });
            ASSERT_NE(it, bus.service().shown.cend()) << want.toStdString() << " was not delivered; "
                                                      << readAll(dirs[int(i)] + QStringLiteral("/notifier.log"));
            EXPECT_GE(it->at, at.addSecs(-1));
            EXPECT_LE(it->at, at.addSecs(kOnTimeSecs)) << want.toStdString();
        }
        EXPECT_TRUE(alive(notifiers[int(i)])) << "still waiting for the later one";
        const QString file = dirs[int(i)] + u'/' + listName;
        if (QByteArray(damages[i].name) == "a folder") {
            EXPECT_NE(readAll(dirs[int(i)] + QStringLiteral("/notifier.log")).find("could not be written"), std::string::npos);
            continue;
        }
        // Written again from what the notifier held: the later one is left.
        QList<platform::LocalNotification> left;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const auto stored = platform::KeyedArchive::readFile(file);
            left = platform::LocalNotificationStore::notificationsFromArchive(stored.value);
            return stored.ok() && left.size() == 1;
        }, kBusyMs)) << left.size() << " in the list";
        if (!left.isEmpty())
            EXPECT_EQ(left.first().alertBody, QStringLiteral("%1, later").arg(QLatin1String(damages[i].name)));
    }

    // The app starts on the directory whose list was a pipe, and takes it
    // back from its notifier.
    runAndTerminate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifiers.last()); }, kBusyMs));
}

TEST_F(Notifier, ALogThatCannotBeWrittenStillLetsTheNotifierRing)
{
    leaveNotificationAhead(3);
    // Where the log goes, something that cannot take it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("notifier.log")));
    testsupport::ConsoleCapture console;
    ASSERT_TRUE(startNotifier());
    EXPECT_TRUE(console.contains(QStringLiteral("notifier.log"))) << "the missing log is reported";
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !bus.service().shown.isEmpty(); }, kBusyMs));
    EXPECT_EQ(bus.service().shown.first().body, QStringLiteral("Wake up"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs));
}

TEST_F(Notifier, ANotifierThatCannotBeHeardSaysSoInItsNotification)
{
    leaveNotificationAhead(3);
    // A GStreamer without its plugins decodes no sound file: nothing is heard.
    const QString plugins = dir.path() + QStringLiteral("/no-plugins");
    ASSERT_TRUE(QDir().mkpath(plugins));
    ASSERT_TRUE(startNotifier(QString(), {{"GST_PLUGIN_SYSTEM_PATH_1_0", QFile::encodeName(plugins)},
                               {"GST_PLUGIN_PATH_1_0", QByteArray()},
                               {"GST_REGISTRY_1_0", QFile::encodeName(dir.path() + QStringLiteral("/gst-registry.bin"))}}));
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    ASSERT_TRUE(testsupport::waitUntil([&] { return bus.service().shown.size() >= 2; }, kBusyMs)) << notifierLog();
    const auto first = bus.service().shown.at(0);
    const auto then = bus.service().shown.at(1);
    EXPECT_EQ(first.body, QStringLiteral("Wake up"));
    EXPECT_TRUE(then.body.startsWith(QStringLiteral("\"Wake up\" is ringing without sound: "))) << then.body.toStdString();
    EXPECT_TRUE(then.body.endsWith(QStringLiteral(": sound files cannot be played on this computer.")))
        << "with the reason, in a person's words: " << then.body.toStdString();
    EXPECT_NE(notifierLog().find("GStreamer cannot decode sound files"), std::string::npos) << "the log has GStreamer's own\n"
                                                                                            << notifierLog();
    EXPECT_EQ(then.replacesId, 1u) << "the same notification says it";
    EXPECT_TRUE(then.actions.contains(QStringLiteral("default"))) << "and still opens the app";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
}

TEST_F(Notifier, AStartingAppTakesTheDataDirectoryBack)
{
    const qint64 notifier = notifierOfAClosedApp();
    ASSERT_TRUE(alive(notifier));

    // One per data directory: a second start leaves the first alone.
    QProcess second;
    second.start(app(), {QStringLiteral("--notifier"), QStringLiteral("--data-dir"), dir.path()});
    ASSERT_TRUE(second.waitForFinished(kBusyMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(lockHolder(), notifier);

    runAndTerminate(3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << "the notifier ended";
    EXPECT_NE(notifierLog().find("the app takes over"), std::string::npos) << notifierLog();
    EXPECT_TRUE(bus.service().shown.isEmpty());
}

// A notifier that does not answer (here stopped; a call that never returns
// does the same) is the app's own helper: the starting app ends it and runs.
TEST_F(Notifier, AStartingAppEndsANotifierThatWillNotLetGo)
{
    const qint64 notifier = notifierOfAClosedApp();
    ASSERT_TRUE(alive(notifier));
    ASSERT_EQ(::kill(pid_t(notifier), SIGSTOP), 0);

    runAndTerminate(3);
    EXPECT_NE(appOutput.find("it is ended"), std::string::npos) << appOutput;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs));
}

// A launch as the app closes: it finds the closing copy holding the data
// directory and asks it to show itself, which it no longer answers; the
// copy hands the directory to its notifier and ends. That is a start while
// only the notifier runs: the launch takes the directory back and starts.
TEST_F(Notifier, ALaunchThatAskedTheClosingAppTakesTheDirectoryBackFromTheNotifierItLeft)
{
    leaveNotificationAhead(3 * 3600);
    // The closing copy: it holds the directory, and takes a launch's ask at
    // the app's socket without answering, its loop ended.
    platform::DataDirectoryLock closing(dir.path());
    ASSERT_TRUE(closing.tryLock()) << closing.errorString().toStdString();
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock")); // as the program names its sockets
    const QString socket = platform::RunningCopy::socketName(dir.path());
    QCoreApplication::setApplicationName(testName);
    ASSERT_FALSE(socket.isEmpty());
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socket);
    ASSERT_TRUE(server.listen(socket)) << server.errorString().toStdString();

    QProcess launch;
    startApp(launch);
    const auto end = qScopeGuard([&] {
        launch.terminate();
        launch.waitForFinished(kBusyMs);
    });
    QLocalSocket* asking = nullptr;
    QByteArray asked;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (!asking)
            asking = server.nextPendingConnection();
        if (asking)
            asked += asking->readAll();
        return asked.contains('\n') || launch.state() == QProcess::NotRunning;
    }, kBusyMs)) << "the launch asks the copy to show itself";
    ASSERT_EQ(asked, QByteArrayLiteral("show\n")) << launch.readAll().toStdString();

    // The copy lets go, its notifier takes the directory, and the copy ends.
    closing.release();
    ASSERT_TRUE(startNotifier()) << notifierLog();
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();
    asking->abort();
    server.close();

    QByteArray output;
    const bool started = testsupport::waitUntil([&] {
        output += launch.readAll();
        return storedRunCount(store()) == QStringLiteral("2") || launch.state() == QProcess::NotRunning;
    }, kBusyMs);
    output += launch.readAll();
    EXPECT_TRUE(started && storedRunCount(store()) == QStringLiteral("2")) << "the launch starts\n" << output.toStdString();
    EXPECT_EQ(launch.state(), QProcess::Running) << "exit " << launch.exitCode() << "\n" << output.toStdString();
    EXPECT_FALSE(output.contains("not starting again")) << output.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
    EXPECT_NE(notifierLog().find("the app takes over"), std::string::npos) << notifierLog();
    EXPECT_EQ(lockHolder(), launch.processId());
}

// However the data directory is named on each side, the app and its
// notifier are one pair: the app takes the directory back (and ends a
// notifier that does not answer).
TEST_F(Notifier, TheAppFindsItsNotifierHoweverTheDataDirectoryIsNamed)
{
    QTemporaryDir names;
    const QString link = names.filePath(QStringLiteral("alarms"));
    ASSERT_TRUE(QFile::link(dir.path(), link));
    const struct {
        const char* name;
        QStringList notifierArgs;
        QString appDir;
        bool answers;
    } cases[] = {
        {"the notifier through a link, the app through the real path", {QStringLiteral("--data-dir"), link}, dir.path(), true},
        {"the notifier through the real path, the app through a link", {QStringLiteral("--data-dir"), dir.path()}, link, true},
        {"the notifier as --data-dir=DIR, not answering", {QStringLiteral("--data-dir=") + dir.path()}, dir.path(), false},
    };
    int runs = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        leaveNotificationAhead(3600);
        QProcess started;
        started.setProgram(app());
        started.setArguments(QStringList{QStringLiteral("--notifier")} + c.notifierArgs);
        started.setProcessEnvironment(env(QStringLiteral("offscreen")));
        started.setStandardOutputFile(dir.filePath(QStringLiteral("notifier.log")), QIODevice::Append);
        started.setStandardErrorFile(dir.filePath(QStringLiteral("notifier.log")), QIODevice::Append);
        ASSERT_TRUE(started.startDetached());
        const qint64 notifier = waitForNotifier();
        ASSERT_TRUE(alive(notifier)) << notifierLog();
        if (!c.answers) {
            ASSERT_EQ(::kill(pid_t(notifier), SIGSTOP), 0);
        }

        runAndTerminate(++runs, c.appDir);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(appOutput.find("not starting again"), std::string::npos) << appOutput;
        if (!c.answers) {
            EXPECT_NE(appOutput.find("it is ended"), std::string::npos) << appOutput;
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << notifierLog();
    }
}

// A screenshot is no launch that takes the alarms over: the notifier that
// rings them while the app is closed keeps them, and goes on.
TEST_F(Notifier, AScreenshotLeavesARunningNotifierAndItsAlarmsAlone)
{
    leaveNotificationAhead(3600);
    ASSERT_TRUE(startNotifier());
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    QProcess shot;
    startApp(shot, {QStringLiteral("--screenshot"), dir.path() + QStringLiteral("/s.png")});
    ASSERT_TRUE(shot.waitForFinished(kBusyMs));
    const std::string output = shot.readAll().toStdString();
    EXPECT_EQ(shot.exitCode(), 3) << output;
    EXPECT_NE(output.find("already running for the data directory"), std::string::npos) << output;
    EXPECT_EQ(storedRunCount(store()), QStringLiteral("1")) << "the screenshot did not run on the store";

    EXPECT_TRUE(alive(notifier));
    EXPECT_EQ(lockHolder(), notifier);
    EXPECT_EQ(notifierLog().find("the app takes over"), std::string::npos) << notifierLog();
    const auto scheduled = scheduledInList();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled.first().alertBody, QStringLiteral("Wake up"));
}

// Another user who reaches the app's or the notifier's socket (here as root
// would, made under umask 000) is refused: neither asks anything of them.
TEST_F(Notifier, AnotherUsersRequestAtTheSocketsChangesNothing)
{
    if (!otheruser::possible())
        GTEST_SKIP() << "acting as another user needs root";
    const auto privateSocket = [](const QString& path) {
        SCOPED_TRACE(path.toStdString());
        const QFileInfo socket(path), folder(QFileInfo(path).absolutePath());
        EXPECT_NE(QDir(folder.absoluteFilePath()), QDir(QDir::tempPath())) << "not in the shared temporary folder";
        EXPECT_EQ(folder.ownerId(), ::geteuid());
        EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "the owner's alone";
    };

    // The running app is not brought to the front.
    QProcess running;
    running.setChildProcessModifier([] { ::umask(0); });
    startApp(running);
    const auto endApp = qScopeGuard([&] {
        running.terminate();
        running.waitForFinished(30000);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(store()) == QStringLiteral("2"); }, kBusyMs));
    QString appSocket;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(appSocket = otheruser::socketFileOf(QStringLiteral("app"), dir.path())).isEmpty(); }));
    privateSocket(appSocket);
    const otheruser::Asked show = otheruser::askAs(appSocket, "show\n");
    EXPECT_TRUE(show.connected);
    EXPECT_EQ(show.reply, QByteArray());
    QByteArray output;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (output += running.readAll()).contains("is refused"); })) << output.toStdString();
    EXPECT_FALSE(output.contains("Another launch asked for the window")) << output.toStdString();
    running.terminate();
    ASSERT_TRUE(running.waitForFinished(kBusyMs));

    // The notifier does not end.
    leaveNotificationAhead(3600);
    const mode_t umaskWas = ::umask(0);
    const bool started = startNotifier();
    ::umask(umaskWas);
    ASSERT_TRUE(started);
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();
    const QString notifierSocket = otheruser::socketFileOf(QStringLiteral("notifier"), dir.path());
    ASSERT_FALSE(notifierSocket.isEmpty());
    privateSocket(notifierSocket);
    const otheruser::Asked quit = otheruser::askAs(notifierSocket, "quit\n");
    EXPECT_TRUE(quit.connected);
    EXPECT_EQ(quit.reply, QByteArray());
    EXPECT_TRUE(testsupport::waitUntil([&] { return notifierLog().find("is refused") != std::string::npos; })) << notifierLog();
    EXPECT_TRUE(alive(notifier));
    EXPECT_EQ(lockHolder(), notifier);
}

// Another user's things where the sockets would be in the shared temporary
// folder, each socket's name a folder of theirs and the name of a private
// folder of the user's a file of theirs: the notifier still starts and holds
// the alarms, the app takes them back, and a later launch finds the app.
TEST_F(Notifier, AnotherUsersThingsInTheSharedTemporaryFolderChangeNothing)
{
    if (!otheruser::possible())
        GTEST_SKIP() << "acting as another user needs root";
    const QString key = platform::Paths::directoryKey(dir.path());
    int runs = 1;
    for (const bool runtimeIsShared : {false, true}) {
        SCOPED_TRACE(runtimeIsShared ? "XDG_RUNTIME_DIR the shared folder itself" : "XDG_RUNTIME_DIR unset");
        QTemporaryDir shared;
        ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        for (const QString& name : {QStringLiteral("alarmclock-app-"), QStringLiteral("alarmclock-notifier-")})
            ASSERT_TRUE(otheruser::plant(shared.filePath(name + key), true));
        ASSERT_TRUE(otheruser::plant(shared.filePath(QStringLiteral("runtime-%1").arg(::geteuid())), false));
        const QString runtime = runtimeIsShared ? shared.path() : QString();
        envChanges = {{QStringLiteral("TMPDIR"), shared.path()}, {QStringLiteral("XDG_RUNTIME_DIR"), runtime}};

        leaveNotificationAhead(3600);
        ASSERT_TRUE(startNotifier(QString(), {{"TMPDIR", QFile::encodeName(shared.path())}, {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)}}));
        const qint64 notifier = waitForNotifier();
        ASSERT_TRUE(alive(notifier)) << notifierLog();
        EXPECT_NE(notifierLog().find("cannot be this user's own"), std::string::npos) << notifierLog();

        QProcess running;
        startApp(running);
        ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(store()) == QString::number(runs + 1) || running.state() == QProcess::NotRunning; }, kBusyMs));
        const auto endApp = qScopeGuard([&] {
            running.terminate();
            running.waitForFinished(30000);
        });
        ASSERT_EQ(storedRunCount(store()), QString::number(++runs)) << running.readAll().toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << "taken over\n" << notifierLog();

        QProcess later;
        startApp(later);
        ASSERT_TRUE(later.waitForFinished(kBusyMs));
        const std::string output = later.readAll().toStdString();
        EXPECT_EQ(later.exitCode(), 0) << output;
        EXPECT_NE(output.find("its window is brought to the front"), std::string::npos) << output;
    }
    envChanges.clear();
}

TEST_F(Notifier, AnAppThatCannotOpenItsStoreGivesTheAlarmsBackToTheNotifier)
{
    const qint64 notifier = notifierOfAClosedApp();
    ASSERT_TRUE(alive(notifier));

    // The app starts while another program holds its store: it stops the
    // notifier, then cannot open the store and ends.
    QProcess again;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-program"));
        other.setDatabaseName(store());
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        startApp(again);
        ASSERT_TRUE(again.waitForFinished(kBusyMs));
        QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other-program"));
    const QString output = QString::fromLocal8Bit(again.readAll());
    EXPECT_NE(again.exitCode(), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("The store file is in use by another program."))) << output.toStdString();
    EXPECT_FALSE(alive(notifier));

    // The alarm is not left to nobody: a notifier delivers it again.
    appPid = again.processId();
    const qint64 back = waitForNotifier();
    ASSERT_TRUE(alive(back)) << notifierLog();
    EXPECT_TRUE(commandLine(back).contains("--notifier"));
    const auto scheduled = scheduledInList();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled.first().alertBody, QStringLiteral("Later"));
}

// Closing where the list cannot be written anywhere, neither in the data
// directory nor as the spare copy: a file size limit, which the notifier
// inherits. The notifier is handed every alarm all the same, and rings each.
TEST_F(Notifier, AnAppClosedUnderAFileSizeLimitHandsEveryAlarmOverAndTheyRing)
{
    // The next whole minute that leaves the apps time to start and close,
    // on a busy machine too: two starting at once there have taken over a
    // minute.
    const QDateTime due = wholeMinuteAhead(150);
    struct Closing {
        Closing(rlim_t l, const QString& d) : limit(l), dataDir(d) {}
        rlim_t limit;
        QString dataDir;
        QProcess app;
        QString output;
        QStringList names;
    } closings[] = {{0, dir.path()}, {1024, dir.filePath(QStringLiteral("under-1024"))}};
    QList<qint64> notifiers;
    const auto ending = qScopeGuard([&] { endNotifiers(notifiers); });
    ASSERT_TRUE(QDir().mkpath(closings[1].dataDir));
    ASSERT_TRUE(QFile::copy(store(), closings[1].dataDir + QStringLiteral("/AlarmClockApp.sqlite")));
    for (Closing& c : closings) {
        for (int i = 1; i <= 8; ++i) {
            // Names long enough that the list of 8 is far over 1024 bytes.
            c.names << QStringLiteral("Alarm %1 of a closing under a file size limit of %2 bytes").arg(i).arg(c.limit);
            addAlarm(c.names.last(), due.time(), i, QStringLiteral("0000000"), c.dataDir + QStringLiteral("/AlarmClockApp.sqlite"));
        }
        c.app.setProcessEnvironment(env(QStringLiteral("offscreen")));
        c.app.setProcessChannelMode(QProcess::MergedChannels);
        c.app.setChildProcessModifier([limit = c.limit] {
            const rlimit l {limit, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &l);
        });
        c.app.start(app(), {QStringLiteral("--data-dir"), c.dataDir});
    }
    for (Closing& c : closings) {
        SCOPED_TRACE(c.limit);
        // Up once its launch tried to save and could not.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            c.app.waitForReadyRead(20);
            c.output += QString::fromLocal8Bit(c.app.readAll());
            return c.output.contains(QStringLiteral("Changes cannot be saved"));
        }, kBusyMs)) << c.output.toStdString();
        c.app.terminate();
        ASSERT_TRUE(c.app.waitForFinished(kBusyMs));
        c.output += QString::fromLocal8Bit(c.app.readAll());
        EXPECT_EQ(c.app.exitCode(), 0) << c.output.toStdString();
        EXPECT_TRUE(c.output.contains(QStringLiteral("could not be written"))) << "the list has nowhere to go on the disk";
        const platform::DataDirectoryLock lock(c.dataDir);
        ASSERT_TRUE(testsupport::waitUntil([&] { return alive(lock.holderPid()); }, kBusyMs)) << "a notifier takes over";
        notifiers << lock.holderPid();
    }
    ASSERT_LT(QDateTime::currentDateTime(), due) << "closed before the alarms are due";

    ASSERT_TRUE(testsupport::waitUntil([&] { return firstShowings(bus.service().shown) >= 16; },
                                        int(QDateTime::currentDateTime().msecsTo(due)) + kBusyMs))
        << firstShowings(bus.service().shown) << " shown";
    for (const Closing& c : closings)
        for (const QString& name : c.names) {
            const auto it = std::find_if(bus.service().shown.cbegin(), bus.service().shown.cend(),
                                         [&](const RecordingNotifications::Shown& s) { return s.body == name; });
            ASSERT_NE(it, bus.service().shown.cend()) << name.toStdString() << " was not delivered";
            EXPECT_GE(it->at, due.addSecs(-1)) << name.toStdString();
            EXPECT_LE(it->at, due.addSecs(kOnTimeSecs)) << name.toStdString();
        }
    for (const qint64 notifier : notifiers)
        waitForEnd(notifier);
}

// A notifier that finds nothing to deliver while the store has alarms to
// ring says so.
TEST_F(Notifier, ANotifierWithNothingToDeliverWhileTheStoreHasAlarmsSaysSo)
{
    addAlarm(QStringLiteral("Wake up"), QTime::currentTime().addSecs(3 * 3600));
    ASSERT_TRUE(startNotifier());
    ASSERT_TRUE(testsupport::waitUntil([&] { return notifierLog().find("nothing left to deliver") != std::string::npos; }, kBusyMs))
        << notifierLog();
    EXPECT_NE(notifierLog().find("nothing to deliver, but the app's store has 1 alarms to ring while it is closed"), std::string::npos)
        << notifierLog();

    // Background alarms off: nothing was to be handed over, nothing is said.
    // By a notifier of its own: one still ending answers at the socket, and
    // would be taken for one that delivers.
    ASSERT_TRUE(testsupport::waitUntil([&] { return notifiersUnder(dir.path()).isEmpty(); }, kBusyMs));
    storeRows(store(), QStringLiteral("UPDATE Settings SET Value = '0' WHERE Key = 'SETTING_MISC_BACKGROUND_ALARMS_ON'"));
    QFile::remove(dir.filePath(QStringLiteral("notifier.log")));
    ASSERT_TRUE(startNotifier());
    ASSERT_TRUE(testsupport::waitUntil([&] { return notifierLog().find("nothing left to deliver") != std::string::npos; }, kBusyMs))
        << notifierLog();
    EXPECT_EQ(notifierLog().find("nothing to deliver, but"), std::string::npos) << notifierLog();
}

// The app starts while the desktop's session bus takes connections and
// answers none (its daemon stopped): the notifier hands the alarms over, and
// a one-time and a daily alarm due during the launch still ring.
TEST_F(Notifier, AnAppLaunchedOnASessionBusThatDoesNotAnswerRingsWhatComesDueMeanwhile)
{
    const QDateTime due = wholeMinuteAhead(30);
    // Without sound: the app is closed while it rings.
    addAlarm(QStringLiteral("Once"), due.time(), 1, QStringLiteral("0000000"), store(), 0);
    addAlarm(QStringLiteral("Daily"), due.time(), 2, QStringLiteral("1111111"), store(), 0);
    runAndTerminate();
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    // A few seconds before the alarms' minute the bus stops answering, and
    // the app is started.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDateTime::currentDateTime() >= due.addSecs(-4); },
                                       int(QDateTime::currentDateTime().msecsTo(due))));
    QProcess again;
    // The bus answers again and the app closes as it would (its sound ends
    // with it); the notifier it starts ends with the test.
    const auto cleanUp = qScopeGuard([&] {
        ::kill(pid_t(bus.daemonPid()), SIGCONT);
        appPid = again.processId();
        again.terminate();
        if (!again.waitForFinished(30000))
            again.kill();
        again.waitForFinished(30000);
        endNotifiers({notifier, waitForNotifier()});
    });
    ASSERT_EQ(::kill(pid_t(bus.daemonPid()), SIGSTOP), 0);
    startApp(again);
    QString output;
    const QString fired = QStringLiteral("******FIRE ALARM*******");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        again.waitForReadyRead(20);
        output += QString::fromLocal8Bit(again.readAll());
        return output.count(fired) >= 2;
    }, int(QDateTime::currentDateTime().msecsTo(due)) + kBusyMs)) << output.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << "it handed the alarms over and ended";
    EXPECT_EQ(storeRows(store(), QStringLiteral("SELECT ID FROM Alarm WHERE LastRungDateTime IS NOT NULL ORDER BY ID")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}))
        << output.toStdString();
}

// An emptied or removed store beside a list of scheduled alarms is a damaged
// store, not a first launch that would cancel the list: the app says so and
// how to start afresh, and ends; a notifier rings the list meanwhile. Run as
// it is printed, that command keeps the old store and the list aside, names
// the alarms no longer set, and starts as on a first launch.
TEST_F(Notifier, AnEmptiedOrRemovedStoreBesideScheduledAlarmsIsDamagedAndStartingAfreshKeepsThemAside)
{
    const QDateTime due = QDateTime::currentDateTime().addSecs(45);
    struct Damaged {
        Damaged(const char* n, bool r) : name(n), removed(r) {}
        const char* name;
        bool removed;
        QString dataDir;
        QProcess app;
        QString output;
        qint64 notifier = 0;
        QString store() const { return dataDir + QStringLiteral("/AlarmClockApp.sqlite"); }
        QString soon() const { return QStringLiteral("Wake up (%1)").arg(QLatin1String(name)); }
        QString later() const { return QStringLiteral("Later (%1)").arg(QLatin1String(name)); }
    } cases[] = {{"emptied", false}, {"removed", true}};
    for (Damaged& c : cases) {
        c.dataDir = c.removed ? dir.filePath(QStringLiteral("removed")) : dir.path();
        ASSERT_TRUE(QDir().mkpath(c.dataDir));
        leaveNotifications(c.dataDir, {{due, c.soon()}, {due.addSecs(3 * 3600), c.later()}});
        if (c.removed) {
            ASSERT_FALSE(QFile::exists(c.store()));
        } else {
            ASSERT_TRUE(QFile::resize(c.store(), 0));
        }
        startApp(c.app, {}, c.dataDir);
    }
    for (Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        // Either may have ended while the other was waited for.
        ASSERT_TRUE(c.app.state() == QProcess::NotRunning || c.app.waitForFinished(kBusyMs)) << "it ends, as on any damaged store";
        c.output = QString::fromLocal8Bit(c.app.readAll());
        EXPECT_NE(c.app.exitCode(), 0);
        EXPECT_TRUE(c.output.contains(QStringLiteral("Unresolved error"))) << c.output.toStdString();
        EXPECT_TRUE(c.output.contains(QStringLiteral("the store %1 is %2, but alarms are still scheduled from it")
                                          .arg(c.store(), c.removed ? QStringLiteral("missing") : QStringLiteral("empty"))))
            << c.output.toStdString();
        EXPECT_TRUE(c.output.contains(QStringLiteral("meanwhile they ring at their times"))) << c.output.toStdString();
        EXPECT_TRUE(c.output.contains(c.dataDir + QStringLiteral("/LocalNotifications.set-aside.cbor"))) << c.output.toStdString();
        if (c.removed) {
            EXPECT_FALSE(QFile::exists(c.store())) << "nothing was made in its place";
        } else {
            EXPECT_TRUE(c.output.contains(c.dataDir + QStringLiteral("/AlarmClockApp.damaged.sqlite"))) << c.output.toStdString();
            EXPECT_EQ(QFileInfo(c.store()).size(), 0) << "nothing was seeded into it";
        }
        c.notifier = platform::DataDirectoryLock(c.dataDir).holderPid();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            c.notifier = platform::DataDirectoryLock(c.dataDir).holderPid();
            return alive(c.notifier);
        }, kBusyMs)) << notifierLog();
    }

    const auto shownAt = [&](const QString& body) {
        const auto it = std::find_if(bus.service().shown.cbegin(), bus.service().shown.cend(),
                                     [&](const RecordingNotifications::Shown& s) { return s.body == body; });
        return it == bus.service().shown.cend() ? QDateTime() : it->at;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(std::begin(cases), std::end(cases), [&](const Damaged& c) { return shownAt(c.soon()).isValid(); });
    }, kBusyMs)) << notifierLog();
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(shownAt(c.soon()), due.addSecs(-1));
        EXPECT_LE(shownAt(c.soon()), due.addSecs(kOnTimeSecs));
    }

    for (Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = c.output.split(u'\n');
        const qsizetype at = lines.indexOf(QStringLiteral("alarmclock: to start afresh, run"));
        ASSERT_GE(at, 0) << c.output.toStdString();
        const QString command = lines.value(at + 1).trimmed();
        QProcess afresh;
        afresh.setProcessEnvironment(env(QStringLiteral("offscreen")));
        afresh.setProcessChannelMode(QProcess::MergedChannels);
        afresh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + command});
        const bool up = testsupport::waitUntil(
            [&] { return storedRunCount(c.store()) == QStringLiteral("1") || afresh.state() == QProcess::NotRunning; }, kBusyMs);
        // One that ended by itself is said with what it printed.
        const bool ended = afresh.state() == QProcess::NotRunning;
        afresh.terminate();
        ASSERT_TRUE(ended || afresh.waitForFinished(kBusyMs));
        const QString output = QString::fromLocal8Bit(afresh.readAll());
        ASSERT_TRUE(up && !ended && storedRunCount(c.store()) == QStringLiteral("1"))
            << "a first launch, still running\n" << output.toStdString();
        EXPECT_EQ(storeRows(c.store(), QStringLiteral("SELECT COUNT(*) FROM Alarm")), QStringList{QStringLiteral("0")});
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(c.notifier); }, kBusyMs)) << "taken over";

        // Kept aside under the names given, and the alarm no longer set named.
        const QString listAside = c.dataDir + QStringLiteral("/LocalNotifications.set-aside.cbor");
        const auto keptList = platform::LocalNotificationStore::notificationsFromArchive(platform::KeyedArchive::readFile(listAside).value);
        ASSERT_EQ(keptList.size(), 1) << output.toStdString();
        EXPECT_EQ(keptList.first().alertBody, c.later());
        EXPECT_TRUE(output.contains(QStringLiteral("kept in %1 and are no longer set").arg(listAside))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\"%1\" at ").arg(c.later()))) << output.toStdString();
        if (!c.removed) {
            const QString storeAside = c.dataDir + QStringLiteral("/AlarmClockApp.damaged.sqlite");
            EXPECT_TRUE(QFileInfo(storeAside).isFile());
            EXPECT_EQ(QFileInfo(storeAside).size(), 0);
            EXPECT_TRUE(output.contains(QStringLiteral("the empty store is kept as %1").arg(storeAside))) << output.toStdString();
        }
        platform::Paths::setDataDirectory(c.dataDir);
        EXPECT_TRUE(platform::LocalNotificationStore().scheduledLocalNotifications().isEmpty()) << "nothing left scheduled";
        platform::Paths::setDataDirectory(QString());
    }
}

// Starting afresh beside a store in order sets nothing aside: the app
// starts on its store as usual, and its alarms stay scheduled.
TEST_F(Notifier, StartingAfreshBesideAStoreInOrderSetsNothingAside)
{
    const qint64 notifier = notifierOfAClosedApp();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    QProcess again;
    startApp(again, {QStringLiteral("--start-afresh")});
    const bool up = testsupport::waitUntil(
        [&] { return storedRunCount(store()) == QStringLiteral("3") || again.state() == QProcess::NotRunning; }, kBusyMs);
    again.terminate();
    ASSERT_TRUE(again.waitForFinished(kBusyMs));
    const QString output = QString::fromLocal8Bit(again.readAll());
    ASSERT_TRUE(up) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("--start-afresh: nothing to set aside"))) << output.toStdString();
    EXPECT_EQ(storeRows(store(), QStringLiteral("SELECT Name FROM Alarm")), QStringList{QStringLiteral("Later")});
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.set-aside*"), QStringLiteral("*.damaged*")}), QStringList());
    const auto scheduled = scheduledInList();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled.first().alertBody, QStringLiteral("Later"));
}

// A full disk: the notifier still takes the data directory, delivers once,
// and ends, though neither its log nor its list can be written.
TEST_F(Notifier, ANotifierStartedOnAFullDiskTakesTheLockAndDelivers)
{
    // The data directory on a small file system of its own, filled up once
    // the app's list is in it; without the right to mount, every write of
    // the notifier fails under a file size limit instead.
    testsupport::SmallFileSystem fs(dir.path());
    leaveNotificationAhead(5);
    bool started = false;
    if (fs.ok()) {
        ASSERT_TRUE(fs.fill());
        started = startNotifier();
    } else {
        testsupport::FileSizeLimit full(0);
        started = startNotifier();
    }
    ASSERT_TRUE(started);
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << "the lock needs no room on the disk";

    ASSERT_TRUE(testsupport::waitUntil([&] { return !bus.service().shown.isEmpty(); }, kBusyMs));
    EXPECT_EQ(bus.service().shown.first().body, QStringLiteral("Wake up"));
    // The list it could not rewrite is the one it keeps: nothing is left,
    // so it ends, without showing the alarm again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs));
    EXPECT_EQ(firstShowings(bus.service().shown), 1);
}

// The app closes with an alarm it could not write to the full disk: the
// notifier it starts delivers that alarm, not the one the file still holds.
TEST_F(Notifier, AnAlarmSetWhileTheListCannotBeWrittenIsStillHandedOver)
{
    testsupport::SmallFileSystem fs(dir.path());
    const QString runtime = dir.path() + QStringLiteral("-runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const std::optional<QByteArray> savedRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional(qgetenv("XDG_RUNTIME_DIR")) : std::nullopt;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto restore = qScopeGuard([&] {
        savedRuntime ? qputenv("XDG_RUNTIME_DIR", *savedRuntime) : qunsetenv("XDG_RUNTIME_DIR");
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        QDir(runtime).removeRecursively();
    });
    // What the last session could write: an alarm hours away.
    leaveNotifications(dir.path(), {{QDateTime::currentDateTime().addSecs(3 * 3600), QStringLiteral("Old")}});
    if (fs.ok())
        ASSERT_TRUE(fs.fill());
    else if (::geteuid() != 0)
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    else
        GTEST_SKIP() << "neither a file system of the test's own nor an unwritable folder can be had";

    // As the app closes: the list replaced by this session's, then the notifier.
    platform::Paths::setDataDirectory(dir.path());
    {
        platform::LocalNotificationStore store;
        store.cancelAllLocalNotifications();
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addSecs(5);
        n.alertBody = QStringLiteral("Wake up");
        n.alertAction = QStringLiteral("View");
        n.soundName = QStringLiteral("Classic.wav");
        store.scheduleLocalNotification(n);
        store.synchronize();
        ASSERT_FALSE(store.fallbackPath().isEmpty());
        EXPECT_EQ(QFileInfo(store.fallbackPath()).permissions().toInt() & 0x0077, 0) << "the user's alone";
    }
    platform::Paths::setDataDirectory(QString());
    ASSERT_TRUE(startNotifier());
    const qint64 notifier = waitForNotifier();
    const auto ending = qScopeGuard([&] { endNotifiers({notifier}); });
    ASSERT_TRUE(alive(notifier));

    ASSERT_TRUE(testsupport::waitUntil([&] { return !bus.service().shown.isEmpty(); }, kBusyMs)) << "the new alarm was not handed over";
    EXPECT_EQ(bus.service().shown.first().body, QStringLiteral("Wake up"));
    waitForEnd(notifier);
}

// A snooze made while the disk is full lives in the app's memory and in the
// list it hands the notifier as it closes, not in the store. Started again
// before the re-ring, with room on the disk again or still none, the app
// takes that snooze back from the list, says so, and rings the re-ring at
// its time; with room, the store holds it again.
TEST_F(Notifier, ASnoozeTheFullDiskDidNotKeepRingsAtItsTimeAfterARestart)
{
    const QDateTime due = wholeMinuteAhead(25);
    // Snoozed by itself 2 seconds into its minute, for 3 minutes: time for
    // both apps to close and start again on a busy machine.
    const QDateTime reRing = due.addSecs(180);
    struct Restart {
        Restart(const char* n, bool r) : name(n), roomAgain(r) {}
        const char* name;
        bool roomAgain;
        QString dataDir;
        std::unique_ptr<testsupport::SmallFileSystem> disk;
        QProcess app;
        QString output;
        QDateTime rang;
        QString store() const { return dataDir + QStringLiteral("/AlarmClockApp.sqlite"); }
        void read()
        {
            app.waitForReadyRead(20);
            output += QString::fromLocal8Bit(app.readAll());
        }
    } restarts[] = {{"room again", true}, {"still full", false}};
    const auto ending = qScopeGuard([&] {
        for (Restart& r : restarts) {
            r.app.terminate();
            r.app.waitForFinished(30000);
        }
        endNotifiers(notifiersUnder(dir.path()));
    });
    for (Restart& r : restarts) {
        r.dataDir = dir.filePath(QString::fromLatin1(r.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(r.dataDir));
        r.disk = std::make_unique<testsupport::SmallFileSystem>(r.dataDir);
        if (!r.disk->ok())
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(r.disk->error());
        ASSERT_TRUE(QFile::copy(store(), r.store()));
        // Without sound: the app is closed while it is snoozed.
        addAlarm(QStringLiteral("Nap"), due.time(), 1, QStringLiteral("0000000"), r.store(), 0);
        storeRows(r.store(), QStringLiteral("UPDATE Alarm SET AutoSnoozeSecs = 2, AutoSnoozeTotalTimes = 1, SnoozeMins = 3"));
        ASSERT_TRUE(r.disk->fill());
        startApp(r.app, {}, r.dataDir);
    }

    // Both apps go through each step together, so that a stall of a busy
    // machine is waited out once, not once per app, before the re-ring.
    const QString fired = QStringLiteral("******FIRE ALARM*******");
    for (Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        // The ring's save fails before its line, the snooze's after it.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            r.read();
            const qsizetype at = r.output.indexOf(fired);
            return at >= 0 && r.output.mid(at).contains(QStringLiteral("Unresolved error"));
        }, int(QDateTime::currentDateTime().msecsTo(due)) + kBusyMs)) << r.output.toStdString();
    }
    for (Restart& r : restarts)
        r.app.terminate();
    for (Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        // Waiting on the other app can already have seen this one end.
        ASSERT_TRUE(r.app.state() == QProcess::NotRunning || r.app.waitForFinished(kBusyMs));
        r.read();
        const platform::DataDirectoryLock lock(r.dataDir);
        ASSERT_TRUE(testsupport::waitUntil([&] { return alive(lock.holderPid()); }, kBusyMs)) << "a notifier takes over";
    }
    for (Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        // What it was handed: the re-ring, which the store does not hold.
        platform::Paths::setDataDirectory(r.dataDir);
        const auto handed = platform::LocalNotificationStore().scheduledLocalNotifications();
        platform::Paths::setDataDirectory(QString());
        ASSERT_TRUE(std::any_of(handed.cbegin(), handed.cend(), [&](const platform::LocalNotification& n) { return n.fireDate == reRing; }))
            << r.output.toStdString();
        ASSERT_EQ(storeRows(r.store(), QStringLiteral("SELECT SnoozeCounter || ',' || (LastRungDateTime IS NULL) FROM Alarm")),
                  QStringList{QStringLiteral("0,1")});
        if (r.roomAgain) {
            ASSERT_TRUE(QFile::remove(r.dataDir + QStringLiteral("/.filler")));
        }
        r.output.clear();
        startApp(r.app, {}, r.dataDir);
    }
    ASSERT_LT(QDateTime::currentDateTime(), reRing.addSecs(-1)) << "started again before the re-ring";

    testsupport::waitUntil([&] {
        for (Restart& r : restarts) {
            r.read();
            if (!r.rang.isValid() && r.output.contains(fired))
                r.rang = QDateTime::currentDateTime();
        }
        return std::all_of(std::begin(restarts), std::end(restarts), [](const Restart& r) {
            return r.rang.isValid() || r.app.state() == QProcess::NotRunning;
        });
    }, int(QDateTime::currentDateTime().msecsTo(reRing)) + kBusyMs);
    for (Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.output.contains(QStringLiteral("Alarm 1 (\"Nap\") was snoozed until"))) << r.output.toStdString();
        EXPECT_TRUE(r.rang.isValid()) << "the re-ring rang\n" << r.output.toStdString();
        if (r.rang.isValid()) {
            EXPECT_GE(r.rang, reRing.addSecs(-1)) << r.output.toStdString();
            EXPECT_LE(r.rang, reRing.addSecs(kOnTimeSecs));
        }
        // Kept in the store once there is room; else still in memory only.
        EXPECT_EQ(storeRows(r.store(), QStringLiteral("SELECT SnoozeCounter || ',' || (LastRungDateTime IS NULL) FROM Alarm")),
                  QStringList{r.roomAgain ? QStringLiteral("1,0") : QStringLiteral("0,1")});
        EXPECT_EQ(r.output.contains(QStringLiteral("Changes cannot be saved")), !r.roomAgain) << r.output.toStdString();
    }
}

// A launch that ends a stopped notifier does not let it run first: it
// would deliver the alarm that came due during the launch, which the app
// rings itself. The alarm rings once, in the app.
TEST_F(Notifier, AStoppedNotifierEndedByALaunchLeavesTheAlarmToTheApp)
{
    const QDateTime due = wholeMinuteAhead(30);
    // Without sound: the app is closed while it rings.
    addAlarm(QStringLiteral("Nap"), due.time(), 1, QStringLiteral("0000000"), store(), 0);
    runAndTerminate();
    const qint64 notifier = waitForNotifier();
    ASSERT_TRUE(alive(notifier)) << notifierLog();

    // Stopped (a debugger, a frozen session), and the app started just
    // before the alarm's minute: it comes due during the launch, before or
    // after the app has ended the notifier.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDateTime::currentDateTime() >= due.addSecs(-2); },
                                       int(QDateTime::currentDateTime().msecsTo(due))));
    ASSERT_EQ(::kill(pid_t(notifier), SIGSTOP), 0);
    QProcess again;
    const auto cleanUp = qScopeGuard([&] {
        appPid = again.processId();
        again.terminate();
        if (!again.waitForFinished(30000))
            again.kill();
        again.waitForFinished(30000);
    });
    startApp(again);
    QString output;
    // Rung by the first check, or, due before the app took over, as the
    // launch ends.
    const auto rings = [&] {
        return output.count(QStringLiteral("******FIRE ALARM*******")) + output.count(QStringLiteral("nothing rang it; it rings now"));
    };
    ASSERT_TRUE(testsupport::waitUntil([&] {
        again.waitForReadyRead(20);
        output += QString::fromLocal8Bit(again.readAll());
        return rings() > 0;
    }, int(QDateTime::currentDateTime().msecsTo(due)) + kBusyMs)) << output.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, kBusyMs)) << "the launch ended it";
    // It delivered nothing: neither sound nor notification.
    EXPECT_EQ(notifierLog().find("Notifier: 0 to deliver"), std::string::npos) << notifierLog();
    testsupport::flushEvents();
    output += QString::fromLocal8Bit(again.readAll());
    EXPECT_EQ(rings(), 1) << output.toStdString();
}

// The app takes the alarms over from a notifier that is closing its
// notices, one that is stopped, and one that holds its list in memory only
// (neither the data folder nor the runtime folder could take it): the app
// keeps what the notifier held, rings what it did not deliver, and its
// close, however soon, leaves a notifier that holds the app's list. The
// three share one alarm minute, chosen once the first two notifiers run:
// however long they take to start, only their lists, the stores and the
// start of the third app come before it.
TEST_F(Notifier, ATakeOverKeepsWhatTheNotifierHeldRingsWhatItMissedAndItsCloseLeavesANotifier)
{
    struct TakeOver {
        explicit TakeOver(const char* n) : name(n) {}
        const char* name;
        QString dataDir;
        QProcess app;
        QString output;
        qint64 notifier = 0;
        // Holds the data directory as an app that still runs would: its
        // notifier waits for its end, then reads the list in the directory.
        QProcess running;
        QString store() const { return dataDir + QStringLiteral("/AlarmClockApp.sqlite"); }
        std::string log() const { return readAll(dataDir + QStringLiteral("/notifier.log")); }
        void read()
        {
            app.waitForReadyRead(20);
            output += QString::fromLocal8Bit(app.readAll());
        }
        qint64 holder() const { return platform::DataDirectoryLock(dataDir).holderPid(); }
    } closing("closing its notices"), stopped("stopped"), inMemory("its list in memory only");
    TakeOver* const all[] = {&closing, &stopped, &inMemory};
    const auto ending = qScopeGuard([&] {
        for (TakeOver* t : all) {
            t->running.kill();
            t->running.waitForFinished(30000);
            t->app.terminate();
            t->app.waitForFinished(30000);
        }
    });
    // The notifier's notice stays up, and the desktop never answers its
    // close: the notifier lingers on as it ends.
    bus.service().person = RecordingNotifications::Person::LeavesItUp;
    bus.service().answersCloses = false;
    for (TakeOver* t : all) {
        t->dataDir = dir.filePath(QString::fromLatin1(t->name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(t->dataDir));
        ASSERT_TRUE(QFile::copy(store(), t->store()));
    }
    // Two notifiers wait for their data directories, as for closing apps.
    for (TakeOver* t : {&closing, &stopped}) {
        t->running.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), t->dataDir, QStringLiteral("sleep"), QStringLiteral("3600")});
        ASSERT_TRUE(t->running.waitForStarted(kBusyMs)) << "flock (Debian package util-linux) is needed";
        ASSERT_TRUE(testsupport::waitUntil([&] { return t->holder() == t->running.processId(); }, kBusyMs));
    }
    ASSERT_TRUE(startNotifiers({closing.dataDir, stopped.dataDir}));
    for (TakeOver* t : {&closing, &stopped})
        t->notifier = notifiersUnder(t->dataDir).value(0);
    ASSERT_TRUE(alive(closing.notifier) && alive(stopped.notifier)) << closing.log() << stopped.log();
    // Stopped as it waits, as by a debugger or a frozen session: it delivers
    // nothing of its list.
    ASSERT_EQ(::kill(pid_t(stopped.notifier), SIGSTOP), 0);

    const QDateTime due = wholeMinuteAhead(10);
    // Without sound in the apps: they are closed while they ring. The lists
    // are as the apps would leave them.
    addAlarm(QStringLiteral("First"), due.time(), 1, QStringLiteral("0000000"), closing.store(), 0);
    addAlarm(QStringLiteral("Later"), due.addSecs(3 * 3600).time(), 2, QStringLiteral("0000000"), closing.store(), 0);
    leaveNotifications(closing.dataDir, {{due, QStringLiteral("First"), 1}, {due.addSecs(3 * 3600), QStringLiteral("Later"), 2}});
    addAlarm(QStringLiteral("Stopped"), due.time(), 1, QStringLiteral("0000000"), stopped.store(), 0);
    leaveNotifications(stopped.dataDir, {{due, QStringLiteral("Stopped"), 1}});
    addAlarm(QStringLiteral("Nap"), due.time(), 1, QStringLiteral("0000000"), inMemory.store(), 0);
    storeRows(inMemory.store(), QStringLiteral("UPDATE Alarm SET AutoSnoozeSecs = 2, AutoSnoozeTotalTimes = 1, SnoozeMins = 10"));
    // The third app runs on under a file size limit, which the notifier it
    // starts inherits: started before the alarm, it rings it, however long
    // its start takes.
    inMemory.app.setChildProcessModifier([] {
        const rlimit none {0, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
    });
    startApp(inMemory.app, {}, inMemory.dataDir);
    // The apps of the other two have closed.
    for (TakeOver* t : {&closing, &stopped}) {
        t->running.kill();
        ASSERT_TRUE(t->running.waitForFinished(kBusyMs));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        inMemory.read();
        return inMemory.output.contains(QStringLiteral("Changes cannot be saved"));
    }, kBusyMs)) << inMemory.output.toStdString();

    // The notifier rings "First"; the app opened then is closed again as
    // soon as it can end in order, while that notifier still closes it.
    const auto shown = [&](const QString& body) {
        return std::any_of(bus.service().shown.cbegin(), bus.service().shown.cend(),
                           [&](const RecordingNotifications::Shown& s) { return s.body == body; });
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown(QStringLiteral("First")); }, int(QDateTime::currentDateTime().msecsTo(due)) + kBusyMs))
        << closing.log();
    startApp(closing.app, {}, closing.dataDir);
    ASSERT_TRUE(testsupport::waitUntil([&] { return endsInOrder(closing.app.processId()) || closing.app.state() == QProcess::NotRunning; },
                                       kBusyMs));
    closing.app.terminate();

    // The app under the limit rings and snoozes itself; nothing of either
    // can be saved. Closed, it hands the notifier a list that no disk took.
    const QString fired = QStringLiteral("******FIRE ALARM*******");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        inMemory.read();
        const qsizetype at = inMemory.output.indexOf(fired);
        return at >= 0 && inMemory.output.mid(at).contains(QStringLiteral("Unresolved error"));
    }, kBusyMs)) << inMemory.output.toStdString();
    inMemory.app.terminate();

    // The stopped notifier's alarm came due a few seconds before the app
    // is opened.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDateTime::currentDateTime() >= due.addSecs(5); }, kBusyMs));
    startApp(stopped.app, {}, stopped.dataDir);

    {
        SCOPED_TRACE(closing.name);
        ASSERT_TRUE(closing.app.state() == QProcess::NotRunning || closing.app.waitForFinished(kBusyMs));
        closing.read();
        EXPECT_EQ(closing.app.exitCode(), 0) << closing.output.toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const qint64 holder = closing.holder();
            return holder != closing.notifier && alive(holder);
        }, kBusyMs)) << "a notifier holds the list\n" << closing.output.toStdString() << closing.log();
        EXPECT_TRUE(commandLine(closing.holder()).contains("--notifier"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(closing.notifier); }, kBusyMs)) << closing.log();
        platform::Paths::setDataDirectory(closing.dataDir);
        const auto held = platform::LocalNotificationStore().scheduledLocalNotifications();
        platform::Paths::setDataDirectory(QString());
        ASSERT_EQ(held.size(), 1) << closing.output.toStdString() << closing.log();
        EXPECT_EQ(held.first().alertBody, QStringLiteral("Later"));
    }
    {
        SCOPED_TRACE(stopped.name);
        const QString rings = QStringLiteral("Alarm 1 (\"Stopped\") was due at");
        ASSERT_TRUE(testsupport::waitUntil([&] {
            stopped.read();
            return stopped.output.contains(rings);
        }, kBusyMs)) << stopped.output.toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(stopped.notifier); }, kBusyMs)) << "the app ended it";
        EXPECT_TRUE(stopped.output.contains(QStringLiteral("nothing rang it; it rings now"))) << stopped.output.toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return storeRows(stopped.store(), QStringLiteral("SELECT LastRungDateTime IS NULL FROM Alarm")) == QStringList{QStringLiteral("0")};
        }, kBusyMs)) << "its ring is saved";
        EXPECT_FALSE(shown(QStringLiteral("Stopped"))) << "the notifier delivered nothing";
        stopped.read();
        EXPECT_EQ(stopped.output.count(rings), 1) << "once";
        EXPECT_FALSE(stopped.output.contains(fired)) << "and not again at the first check\n" << stopped.output.toStdString();
    }
    {
        SCOPED_TRACE(inMemory.name);
        ASSERT_TRUE(inMemory.app.state() == QProcess::NotRunning || inMemory.app.waitForFinished(kBusyMs));
        inMemory.read();
        EXPECT_TRUE(inMemory.output.contains(QStringLiteral("could not be written"))) << "the list has nowhere to go on the disk";
        ASSERT_TRUE(testsupport::waitUntil([&] { return alive(inMemory.notifier = inMemory.holder()); }, kBusyMs)) << "a notifier takes over";
        ASSERT_EQ(storeRows(inMemory.store(), QStringLiteral("SELECT SnoozeCounter || ',' || (LastRungDateTime IS NULL) FROM Alarm")),
                  QStringList{QStringLiteral("0,1")})
            << "neither the ring nor the snooze was saved";

        // Opened again, with room: the snooze comes back from the notifier
        // and is saved.
        inMemory.output.clear();
        inMemory.app.setChildProcessModifier({});
        startApp(inMemory.app, {}, inMemory.dataDir);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            inMemory.read();
            return inMemory.output.contains(QStringLiteral("Alarm 1 (\"Nap\") was snoozed until"));
        }, kBusyMs)) << inMemory.output.toStdString() << inMemory.log();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return storeRows(inMemory.store(), QStringLiteral("SELECT SnoozeCounter FROM Alarm")) == QStringList{QStringLiteral("1")};
        }, kBusyMs));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(inMemory.notifier); }, kBusyMs)) << inMemory.log();
    }
}

// What a notifier answers as the app takes over may be of an earlier
// version (no list), or may not read, or may not come: the app says so,
// takes the list on the disk, and rings from it what nobody rang. The
// notifier here is the test's own socket, each answer at its data
// directory.
TEST_F(Notifier, AnAnswerWithNoListOrOneThatCannotBeReadLeavesTheListOnDiskToRing)
{
    // Named as the program names itself, so that the app finds these sockets.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
    const auto restore = qScopeGuard([testName] { QCoreApplication::setApplicationName(testName); });
    struct Answer {
        Answer(const char* n, const QByteArray& a, const char* s, bool c = false) : name(n), answer(a), says(s), cutShort(c) {}
        const char* name;
        QByteArray answer;
        const char* says; // in the app's output; nullptr: nothing
        bool cutShort;
        QString dataDir;
        QLocalServer notifier;
        QProcess app;
        QString output;
    } answers[] = {
        {"an earlier version's", "released\n", nullptr},
        {"a list of no size it could have", "handing back 1 99999999999\n", "a list of no size it could have"},
        {"a list cut short", "handing back 1 1000\nabc", "the list was cut short", true},
        {"a list that is not one", "handing back 1 3\nabcreleased\n", "The list the notifier handed back cannot be read"},
        {"an unknown line", "hello\n", "an unknown line"},
        {"nothing", "", "it said nothing in 5 s"},
        {"half a line", "handing back 1", "it said half a line in 5 s"},
        {"nothing before it hangs up", "", "it said nothing and hung up", true},
    };
    // The apps close on their own, each handing its list to a notifier.
    const auto ending = qScopeGuard([&] {
        for (Answer& a : answers) {
            a.notifier.close();
            a.app.terminate();
        }
        for (Answer& a : answers)
            a.app.waitForFinished(30000);
    });
    // A minute ago, so that only the launch can ring it.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime due = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(-60);
    for (Answer& a : answers) {
        a.dataDir = dir.filePath(QString::fromLatin1(a.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(a.dataDir));
        const QString store = a.dataDir + QStringLiteral("/AlarmClockApp.sqlite");
        ASSERT_TRUE(QFile::copy(this->store(), store));
        addAlarm(QStringLiteral("Missed"), due.time(), 1, QStringLiteral("0000000"), store, 0);
        platform::Paths::setDataDirectory(a.dataDir);
        {
            platform::LocalNotificationStore list;
            platform::LocalNotification n;
            n.fireDate = due;
            n.alertBody = QStringLiteral("Missed");
            n.userInfo.insert(QStringLiteral("AlarmID"), 1);
            list.scheduleLocalNotification(n);
            list.synchronize();
        }
        platform::Paths::setDataDirectory(QString());
        a.notifier.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(a.notifier.listen(platform::privateSocketPath(QStringLiteral("notifier"), a.dataDir))) << a.name;
        // Asked to end, it answers.
        QObject::connect(&a.notifier, &QLocalServer::newConnection, &a.notifier, [&a] {
            QLocalSocket* asker = a.notifier.nextPendingConnection();
            QObject::connect(asker, &QLocalSocket::readyRead, asker, [&a, asker] {
                if (!asker->canReadLine() || asker->readLine() != "quit\n")
                    return;
                asker->write(a.answer);
                asker->flush();
                if (a.cutShort)
                    asker->disconnectFromServer();
            });
        });
        startApp(a.app, {}, a.dataDir);
    }
    for (Answer& a : answers) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            a.app.waitForReadyRead(20);
            a.output += QString::fromLocal8Bit(a.app.readAll());
            return a.output.contains(QStringLiteral("Alarm 1 (\"Missed\") was due at")) || a.app.state() == QProcess::NotRunning;
        }, kBusyMs)) << a.output.toStdString();
        EXPECT_TRUE(a.output.contains(QStringLiteral("nothing rang it; it rings now"))) << a.output.toStdString();
        if (a.says) {
            EXPECT_TRUE(a.output.contains(QLatin1String(a.says))) << a.output.toStdString();
        }
        EXPECT_EQ(a.app.state(), QProcess::Running) << a.output.toStdString();
    }
}

// The app, back from minimised, ends the notifier it started off the
// window's thread. Here the notifier's socket is the test's own, answered
// only by this thread: an end that held this thread would never hear it.
TEST(NotifierWhileRunning, EndingTheNotifierHoldsNotTheThreadThatAsks)
{
    QTemporaryDir dir;
    QLocalServer notifier;
    notifier.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(notifier.listen(platform::privateSocketPath(QStringLiteral("notifier"), dir.path()))) << notifier.errorString().toStdString();
    platform::NotifierWhileRunning whileRunning(QString(), dir.path(), kBusyMs);

    whileRunning.stop();
    QLocalSocket* asker = nullptr;
    QByteArray asked;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (!asker && notifier.hasPendingConnections())
            asker = notifier.nextPendingConnection();
        if (asker)
            asked += asker->readAll();
        return asked.contains("quit\n");
    }, kBusyMs));
    EXPECT_EQ(asker->state(), QLocalSocket::ConnectedState) << "the end still waits for the answer";
    asker->write("released\n");
    asker->flush();
    whileRunning.finish();
}

} // namespace

#include "NotifierTest.moc"
