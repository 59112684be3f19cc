#include "platform/foundation/WallClockTimer.h"

#include "platform/foundation/Clock.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {
namespace {
// Without a timerfd a span timer runs on the monotonic clock, blind to
// steps of the wall clock: it looks again at least this often.
constexpr qint64 kFallbackMaxWaitMs = 60 * 1000;
} // namespace

WallClockTimer::WallClockTimer(QObject* parent) : QObject(parent)
{
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // 8 bytes when it expired; ECANCELED when the clock was set.
            uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) < 0 && errno != ECANCELED)
                return;
            fire();
        });
    } else {
        fallback_ = new QTimer(this);
        fallback_->setSingleShot(true);
        fallback_->setTimerType(Qt::PreciseTimer);
        connect(fallback_, &QTimer::timeout, this, &WallClockTimer::fire);
    }
}

WallClockTimer::~WallClockTimer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WallClockTimer::start(const QDateTime& moment)
{
    active_ = true;
    watchZone();
    const qint64 waitMs = std::max<qint64>(Clock::shared().now().msecsTo(moment), 0);
    if (fallback_) {
        fallback_->start(int(std::min(waitMs, kFallbackMaxWaitMs)));
        return;
    }
    // The shared clock may be a test's: the wait is taken from it, and
    // laid on the system's wall clock.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 at = qint64(now.tv_sec) * 1000000000LL + now.tv_nsec + std::min<qint64>(waitMs, qint64(1) << 40) * 1000000LL;
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(at / 1000000000LL);
    spec.it_value.tv_nsec = long(at % 1000000000LL);
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0) {
        // Cannot be: a valid descriptor, a valid time. Look again at once.
        QTimer::singleShot(0, this, &WallClockTimer::fire);
    }
}

void WallClockTimer::stop()
{
    active_ = false;
    if (fallback_)
        fallback_->stop();
    if (fd_ >= 0) {
        const itimerspec off {};
        ::timerfd_settime(fd_, 0, &off, nullptr);
    }
}

void WallClockTimer::fire()
{
    if (!active_)
        return;
    active_ = false;
    emit timeout();
}

void WallClockTimer::watchZone()
{
    if (zone_)
        return;
    // The zone is the link /etc/localtime (replaced by a rename when the
    // zone is set) or the file it names.
    zone_ = new QFileSystemWatcher(this);
    const QString etc = QStringLiteral("/etc");
    const QString localtime = QStringLiteral("/etc/localtime");
    if (QFileInfo::exists(etc))
        zone_->addPath(etc);
    if (QFileInfo::exists(localtime))
        zone_->addPath(localtime);
    connect(zone_, &QFileSystemWatcher::directoryChanged, this, &WallClockTimer::fire);
    connect(zone_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        // A replaced file is no longer watched.
        if (!zone_->files().contains(path) && QFileInfo::exists(path))
            zone_->addPath(path);
        fire();
    });
}

} // namespace platform
