/*
 * Follows the sink inputs of one PulseAudio server through a `pactl subscribe` child whose output
 * goes to a file, which is read incrementally. follow() starts that child, waits until it has
 * written something, lists the inputs already present and resets the per-life state. readEvents()
 * turns new, change and remove lines into entries of alive_, numbered in made_ order, and
 * tellApart() lists the server again to mark which untold streams are probes. going() and lost()
 * record spans when the server is away, which away(), awayBetween() and thereSince() read. A
 * QMutex guards this state, and every caller of readEvents() and addListed() holds it.
 */
#include "bench/sound/ServerStreams.h"

#include "tests/common/PrivatePulse.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The limit for each pactl call and each wait on the subscriber.
constexpr int kAnswerMs = 10000;
constexpr int kSubscribedMs = 60000; // a subscription made on busy cores
// A probe is gone in a few milliseconds, a few tens on busy cores.
constexpr int kLookUpAfterMs = 100;

// These prefixes match pactl's wording under LC_ALL=C, which follow() sets for the subscriber. The
// probe name is matched with its quotes.
const QByteArray kStreamNew = "Event 'new' on sink-input #";
const QByteArray kStreamChanged = "Event 'change' on sink-input #";
const QByteArray kStreamRemoved = "Event 'remove' on sink-input #";
const QByteArray kListedStream = "Sink Input #";
const QByteArray kListedName = "media.name = ";
const QByteArray kProbeName = "\"pulsesink probe\"";

// "Event 'new' on sink-input #42" gives 42; a line without the prefix, or without a number after
// it, gives nothing.
std::optional<quint32> indexAfter(const QByteArray& line, const QByteArray& prefix)
{
    if (!line.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const quint32 index = line.mid(prefix.size()).trimmed().toUInt(&ok);
    return ok ? std::optional<quint32>(index) : std::nullopt;
}

} // namespace

ServerStreams::ServerStreams(const QString& server) : server_(server) {}

ServerStreams::~ServerStreams() { unfollow(); }

qint64 ServerStreams::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ServerStreams::follow()
{
    int life = 0;
    {
        QMutexLocker lock(&mutex_);
        // The life number is committed only when following succeeds; each life has its own events
        // file, so an earlier subscriber's output is never read again.
        life = life_ + 1;
    }
    const QString path = folder_.filePath(QStringLiteral("events-%1").arg(life));
    auto subscriber = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // its own words
    subscriber->setProcessEnvironment(env);
    subscriber->setStandardInputFile(QProcess::nullDevice());
    subscriber->setStandardOutputFile(path);
    subscriber->setStandardErrorFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    // The subscriber gets SIGTERM when this process dies. A parent already gone before prctl took
    // effect shows up as a different getppid(), and the child exits at once.
    subscriber->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });
    subscriber->start(QStringLiteral("pactl"), {QStringLiteral("--server"), server_, QStringLiteral("subscribe")});
    const auto giveUp = [&] {
        subscriber->kill();
        subscriber->waitForFinished(kAnswerMs);
        return false;
    };
    if (!subscriber->waitForStarted(kAnswerMs))
        return giveUp();
    // Subscribed once another client's coming is told.
    const QDeadlineTimer deadline(kSubscribedMs);
    // Each `pactl info` is another client coming, which a working subscription writes as an event;
    // the file stays empty until then. The wait gives up after 60 s or when the subscriber ends.
    while (QFileInfo(path).size() == 0) {
        if (deadline.hasExpired() || subscriber->waitForFinished(0))
            return giveUp();
        testsupport::PulseStreams::pactl(server_, {QStringLiteral("info")}, kAnswerMs);
        QThread::msleep(20);
    }
    // What it made before the subscription was in place.
    const std::optional<QByteArray> list = testsupport::PulseStreams::pactl(server_, {QStringLiteral("list"), QStringLiteral("sink-inputs")}, kAnswerMs);
    if (!list)
        return giveUp();
    subscriber_ = std::move(subscriber);
    QMutexLocker lock(&mutex_);
    life_ = life;
    eventsPath_ = path;
    read_ = 0;
    partialLine_.clear();
    seen_.clear();
    alive_.clear();
    // The list first: a stream it names that has gone since is removed by
    // an event read after it.
    addListed(*list);
    readEvents();
    // A successful follow closes the open away span at the present moment.
    if (!away_.empty() && away_.back().to == std::numeric_limits<qint64>::max())
        away_.back().to = nowMs();
    return true;
}

bool ServerStreams::subscriptionEnded() { return subscriber_ && subscriber_->waitForFinished(0); }

void ServerStreams::going()
{
    QMutexLocker lock(&mutex_);
    // Only one span is open at a time: a second going() before follow() closes the first changes
    // nothing.
    if (away_.empty() || away_.back().to != std::numeric_limits<qint64>::max())
        away_.push_back({nowMs(), std::numeric_limits<qint64>::max()});
}

void ServerStreams::lost()
{
    going();
    // The subscriber gets up to 10 s to end as its server goes. Its last lines are read before the
    // path is cleared, and every stream of this life is dropped.
    endSubscriber(kAnswerMs);
    QMutexLocker lock(&mutex_);
    readEvents();
    eventsPath_.clear();
    alive_.clear();
}

void ServerStreams::unfollow() { endSubscriber(0); }

void ServerStreams::endSubscriber(int graceMs)
{
    if (!subscriber_)
        return;
    // It ends as its server goes; one still there when the grace is over
    // (its server hangs, or is not gone) is ended.
    if (!subscriber_->waitForFinished(graceMs)) {
        subscriber_->kill();
        subscriber_->waitForFinished(kAnswerMs);
    }
    subscriber_.reset();
}

int ServerStreams::life() const
{
    QMutexLocker lock(&mutex_);
    return life_;
}

bool ServerStreams::away() const
{
    QMutexLocker lock(&mutex_);
    return !away_.empty() && away_.back().to == std::numeric_limits<qint64>::max();
}

bool ServerStreams::awayBetween(qint64 fromMs, qint64 toMs) const
{
    QMutexLocker lock(&mutex_);
    for (const Away& a : away_)
        if (a.from <= toMs && a.to >= fromMs)
            return true;
    return false;
}

qint64 ServerStreams::thereSince(qint64 fromMs) const
{
    QMutexLocker lock(&mutex_);
    const qint64 now = nowMs();
    // The time since fromMs, less its overlap with each away span, with an open span cut at now.
    // For from 1,000, now 5,000 and a span [2,000, open): 4,000 − 3,000 = 1,000 ms.
    qint64 there = std::max<qint64>(0, now - fromMs);
    for (const Away& a : away_)
        there -= std::max<qint64>(0, std::min(a.to, now) - std::max(a.from, fromMs));
    return there;
}

int ServerStreams::made() const
{
    QMutexLocker lock(&mutex_);
    readEvents();
    return made_;
}

int ServerStreams::soundsAmongMadeAfter(int made) const
{
    QMutexLocker lock(&mutex_);
    readEvents();
    int sounds = 0;
    for (const Stream& s : std::as_const(alive_))
        sounds += s.order >= made && s.kind == Kind::Sound ? 1 : 0;
    return sounds;
}

void ServerStreams::tellApart()
{
    {
        QMutexLocker lock(&mutex_);
        readEvents();
        // The server is listed only when an untold stream is at least 100 ms old. pactl runs with
        // the lock released because it may wait up to 10 s, and its list is dropped if lost()
        // cleared the path meanwhile.
        const qint64 before = nowMs() - kLookUpAfterMs;
        if (std::none_of(alive_.cbegin(), alive_.cend(), [before](const Stream& s) { return s.kind == Kind::Untold && s.madeAt <= before; }))
            return;
    }
    const std::optional<QByteArray> list = testsupport::PulseStreams::pactl(server_, {QStringLiteral("list"), QStringLiteral("sink-inputs")}, kAnswerMs);
    QMutexLocker lock(&mutex_);
    if (list && !eventsPath_.isEmpty()) {
        addListed(*list);
        readEvents();
    }
}

void ServerStreams::readEvents() const
{
    QFile events(eventsPath_);
    // Nothing is read with no path, or when the file cannot be opened or sought to the read
    // offset.
    if (eventsPath_.isEmpty() || !events.open(QIODevice::ReadOnly) || !events.seek(read_))
        return;
    const QByteArray more = events.readAll();
    read_ += more.size();
    QList<QByteArray> lines = (partialLine_ + more).split('\n');
    // For more = "…#3\nEvent 'ne", the trailing "Event 'ne" is kept and completed by the next
    // read.
    partialLine_ = lines.takeLast(); // a line still being written
    for (const QByteArray& line : lines) {
        if (const auto index = indexAfter(line, kStreamNew)) {
            // One listed as the subscription began is counted once.
            if (!seen_.contains(*index)) {
                seen_.insert(*index);
                // A new stream is untold until a change event makes it a sound or a listing makes
                // it a probe; made_ runs on across lives.
                alive_.insert(*index, Stream{made_++, Kind::Untold, nowMs()});
            }
        } else if (const auto index = indexAfter(line, kStreamChanged)) {
            // Only an untold stream becomes a sound on change; a probe stays a probe.
            if (const auto it = alive_.find(*index); it != alive_.end() && it->kind == Kind::Untold)
                it->kind = Kind::Sound;
        } else if (const auto index = indexAfter(line, kStreamRemoved)) {
            alive_.remove(*index);
        }
    }
}

void ServerStreams::addListed(const QByteArray& list)
{
    // Each stream's lines: "Sink Input #N", then among them its name.
    std::vector<std::pair<quint32, Kind>> listed;
    for (const QByteArray& raw : list.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Each "Sink Input #N" starts an entry taken as a sound, and a following media.name equal
        // to the probe name marks that entry a probe.
        if (const auto index = indexAfter(line, kListedStream))
            listed.emplace_back(*index, Kind::Sound);
        else if (!listed.empty() && line.startsWith(kListedName) && line.mid(kListedName.size()) == kProbeName)
            listed.back().second = Kind::Probe;
    }
    for (const auto& [index, kind] : listed) {
        if (!seen_.contains(index)) {
            seen_.insert(index);
            alive_.insert(index, Stream{made_++, kind, nowMs()});
        } else if (const auto it = alive_.find(index); it != alive_.end()) {
            it->kind = kind;
        }
    }
}

