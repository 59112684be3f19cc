/*
 * Helpers shared by tests: waits that keep the Qt event loop turning, thread and descriptor counts
 * read from /proc, a capture of console log lines, a data folder of the test's own, a temporary
 * file size limit, and ways to damage a file. waitUntilQuiet builds on waitUntil and flushEvents
 * to wait until no URL load runs and what their ends queued has been delivered. Each scoped type
 * undoes in its destructor what its constructor set.
 */
#include "tests/common/TestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/URLConnection.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

namespace testsupport {

// Polls pred, turning the event loop for up to 20 ms and then sleeping 2 ms each round; past
// timeoutMs it asks pred once more, so a condition met during the last round still counts.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Each entry of /proc/self/task is one thread of this process.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }
int descriptorCount() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()); }

void flushEvents()
{
    // A few rounds: a delivered event may queue the next step.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool waitUntilQuiet(int timeoutMs)
{
    // Events are flushed inside the check so that finished loads deliver their ends and
    // runningCount can fall.
    const bool quiet = waitUntil([] {
        flushEvents();
        return platform::URLConnection::runningCount() == 0;
    }, timeoutMs);
    flushEvents(); // what the last load's end queued
    // Checked again after the last flush, which may have started another load.
    return quiet && platform::URLConnection::runningCount() == 0;
}

struct ConsoleCapture::Shared {
    QMutex mutex;
    QStringList lines;
};

ConsoleCapture::ConsoleCapture() : shared_(new Shared)
{
    Shared* s = shared_;
    id_ = platform::addConsoleSink([s](const QString& line) {
        QMutexLocker l(&s->mutex);
        s->lines << line;
    });
}

ConsoleCapture::~ConsoleCapture()
{
    // The sink holds only the Shared pointer, so it is removed before that pointer is deleted.
    platform::removeConsoleSink(id_);
    delete shared_;
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker l(&shared_->mutex);
    return shared_->lines;
}

bool ConsoleCapture::contains(const QString& text) const
{
    for (const QString& l : lines())
        if (l.contains(text))
            return true;
    return false;
}

DataDir::DataDir()
{
    // The folder is set first, then the shared defaults are reset.
    platform::Paths::setDataDirectory(dir_.path());
    platform::UserDefaults::resetSharedInstance();
}

DataDir::~DataDir()
{
    platform::UserDefaults::resetSharedInstance();
    platform::Paths::setDataDirectory(QString());
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The write fails with EFBIG instead of the process ending.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays as saved.
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
}

std::vector<FileDamage> fileDamages(bool pipe)
{
    const auto replaceWith = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    std::vector<FileDamage> out{
        {"random bytes", [replaceWith](const QString& f) {
             QByteArray junk(4096, Qt::Uninitialized);
             for (qsizetype i = 0; i < junk.size(); ++i)
                 junk[i] = char((i * 7919 + 13) % 251);
             return replaceWith(f, junk);
         }},
        {"cut in half", [replaceWith](const QString& f) {
             QFile in(f);
             // The size is read before replaceWith truncates the file, since arguments are
             // evaluated before the call.
             return in.open(QIODevice::ReadOnly) && replaceWith(f, in.readAll().left(in.size() / 2));
         }},
        {"emptied", [replaceWith](const QString& f) { return replaceWith(f, {}); }},
        {"deleted", [](const QString& f) { return QFile::remove(f); }},
        {"a folder", [](const QString& f) { return QFile::remove(f) && QDir().mkdir(f); }},
        {"100 MB", [](const QString& f) {
             QFile out(f);
             return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.resize(100 * 1000 * 1000);
         }},
    };
    // Only when asked: opening a FIFO to read waits until a writer opens it.
    if (pipe)
        out.push_back({"a pipe", [](const QString& f) { return QFile::remove(f) && ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; }});
    return out;
}

} // namespace testsupport
