#include "platform/media/SessionBus.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

const char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// Where a bus set aside is kept for the processes started from this one.
const char kSetAsideVariable[] = "PLATFORM_SESSION_BUS_SET_ASIDE";
// An address of a kind D-Bus does not know: every connection fails at once.
const char kNoBus[] = "disabled:";
const QString kSessionConnectionName = QStringLiteral("platform-session-bus");
// A bus first asked once the process runs is set aside after this long
// without its answers, as long as D-Bus itself waits for one.
constexpr int kSilenceMs = 25000;
// A bus set aside is asked again this often, each time for this long: one
// connection, kept, and no thread held in between.
constexpr int kAskAgainMs = 5000;
constexpr int kAskForMs = 500;
// The largest message D-Bus sends; anything longer is not D-Bus.
constexpr quint32 kLongestMessage = 128u * 1024 * 1024;

// The value of `key` in one address ("unix:path=/run/user/1000/bus,guid=..."),
// its %-escapes undone; empty when absent.
QByteArray addressValue(const QByteArray& address, const QByteArray& key)
{
    const QByteArrayList pairs = address.mid(address.indexOf(':') + 1).split(',');
    for (const QByteArray& pair : pairs)
        if (pair.startsWith(key + '='))
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
    return {};
}

// Waits until fd has something to read (or was hung up), at most until the
// deadline. False when it said nothing in time.
bool readable(int fd, const QDeadlineTimer& deadline)
{
    pollfd p {fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&p, 1, int(deadline.remainingTime()));
    while (ready < 0 && errno == EINTR && !deadline.hasExpired());
    return ready != 0;
}

void appendUint32(QByteArray& to, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        to.append(char((v >> (8 * i)) & 0xff));
}

quint32 readUint32(const QByteArray& from, qsizetype at, bool littleEndian)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(from.at(at + (littleEndian ? i : 3 - i)))) << (8 * i);
    return v;
}

// A call to the bus daemon itself as a little-endian message, with one
// string argument or none.
QByteArray daemonCall(quint32 serial, const QByteArray& member, const QByteArray& argument = {})
{
    QByteArray fields; // each an 8-aligned (code, variant) pair
    const auto field = [&](char code, char type, const QByteArray& value) {
        while (fields.size() % 8)
            fields.append('\0');
        fields.append(code).append('\1').append(type).append('\0');
        if (type == 'g')
            fields.append(char(value.size()));
        else
            appendUint32(fields, quint32(value.size()));
        fields.append(value).append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', member);
    field(6, 's', "org.freedesktop.DBus");
    QByteArray body;
    if (!argument.isEmpty()) {
        field(8, 'g', "s");
        appendUint32(body, quint32(argument.size()));
        body.append(argument).append('\0');
    }
    QByteArray m("l\1\0\1", 4); // little-endian, a method call, no flags, version 1
    appendUint32(m, quint32(body.size()));
    appendUint32(m, serial);
    appendUint32(m, quint32(fields.size()));
    m.append(fields);
    while (m.size() % 8)
        m.append('\0');
    return m + body;
}

// Asks the bus at one address what D-Bus asks as it connects, and what
// window accessibility asks first: the handshake, then the first call
// (Hello) and whether the accessibility bus has an owner. Each step is taken
// as the answers come: a probe that found the bus silent goes on where it
// stopped, on the same connection, when it is advanced again.
class Probe {
public:
    enum class Verdict {
        Answers,
        Silent, // not all of it yet
        // It cannot be reached, hangs up, turns the handshake down or is no
        // local socket: D-Bus finds that out at once by itself.
        LeftToDBus,
    };

    explicit Probe(QByteArray address) : address_(std::move(address)) {}
    ~Probe() { hangUp(); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    Verdict advance(const QDeadlineTimer& deadline)
    {
        if (stage_ == Stage::Unconnected) {
            if (const std::optional<Verdict> failed = open())
                return *failed;
        }
        for (;;) {
            if (stage_ == Stage::Handshake && heard_.contains("\r\n")) {
                // Taken: the daemon has to answer the calls too.
                if (!heard_.startsWith("OK ") ||
                    !say("BEGIN\r\n" + daemonCall(1, "Hello") + daemonCall(2, "NameHasOwner", "org.a11y.Bus")))
                    return leave(Verdict::LeftToDBus);
                heard_.clear();
                stage_ = Stage::Calls;
            }
            if (stage_ == Stage::Calls) {
                if (!countReplies())
                    return leave(Verdict::LeftToDBus);
                if (replies_ >= 2)
                    return leave(Verdict::Answers);
            }
            if (!readable(fd_, deadline))
                return Verdict::Silent;
            char chunk[512];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0)
                heard_.append(chunk, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                return leave(Verdict::LeftToDBus); // hung up
        }
    }

private:
    enum class Stage { Unconnected, Handshake, Calls };

    // Connects and begins the handshake; a verdict when that is already one.
    std::optional<Verdict> open()
    {
        if (!address_.startsWith("unix:"))
            return Verdict::LeftToDBus;
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        const QByteArray path = addressValue(address_, "path");
        const QByteArray abstract = addressValue(address_, "abstract");
        const QByteArray name = path.isEmpty() ? abstract : path;
        if (name.isEmpty() || size_t(name.size()) + 1 >= sizeof sa.sun_path)
            return Verdict::LeftToDBus;
        const int offset = path.isEmpty() ? 1 : 0; // an abstract name begins with a NUL
        std::memcpy(sa.sun_path + offset, name.constData(), size_t(name.size()));
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + size_t(offset) + size_t(name.size()) + size_t(1 - offset));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0)
            return Verdict::LeftToDBus;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
            // A full queue of connections: nobody takes them.
            return leave(errno == EAGAIN ? Verdict::Silent : Verdict::LeftToDBus);
        }
        // A NUL, then an AUTH the daemon answers with OK or REJECTED (or by
        // hanging up).
        if (!say(QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n"))
            return leave(Verdict::LeftToDBus);
        stage_ = Stage::Handshake;
        return std::nullopt;
    }

    bool say(const QByteArray& bytes)
    {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // Counts the answers among the whole messages heard, and forgets those
    // messages. False when what was heard is no D-Bus.
    bool countReplies()
    {
        while (heard_.size() >= 16) {
            const char order = heard_.at(0);
            if (order != 'l' && order != 'B')
                return false;
            const quint32 body = readUint32(heard_, 4, order == 'l');
            const quint32 fields = readUint32(heard_, 12, order == 'l');
            if (body > kLongestMessage || fields > kLongestMessage)
                return false;
            const qsizetype size = 16 + qsizetype((fields + 7) / 8 * 8) + qsizetype(body);
            if (heard_.size() < size)
                return true;
            const char type = heard_.at(1);
            if (type == 2 || type == 3) // a return or an error, not a signal
                ++replies_;
            heard_.remove(0, size);
        }
        return true;
    }

    // Ends the connection, and with it the probe, with the verdict; another
    // advance would begin again.
    Verdict leave(Verdict verdict)
    {
        hangUp();
        return verdict;
    }

    void hangUp()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        stage_ = Stage::Unconnected;
        heard_.clear();
        replies_ = 0;
    }

    QByteArray address_;
    int fd_ = -1;
    Stage stage_ = Stage::Unconnected;
    QByteArray heard_;
    int replies_ = 0;
};

struct SessionBusState {
    // Set by setAsideIfSilent before other threads run, then the main
    // thread's until asking begins, then the queue's.
    QByteArray address;
    bool probedAtStart = false;
    std::unique_ptr<Probe> probe; // a bus set aside: asked again where it stopped
    bool setAside = false;
    QDeadlineTimer patience;
    // Main thread only.
    bool asked = false;
    SessionBus::State state = SessionBus::State::Asking;
    std::optional<QDBusConnection> connection;
    struct Follower {
        QPointer<QObject> context;
        std::function<void()> changed;
    };
    std::vector<Follower> followers;
    std::shared_ptr<DispatchQueue> queue;
};

SessionBusState& busState()
{
    static SessionBusState b;
    return b;
}

// The address D-Bus takes for the session bus: the variable's or, when it is
// unset or empty, $XDG_RUNTIME_DIR/bus if that is a socket of this user's
// (itself, not a link to one); otherwise none, and D-Bus starts a bus itself.
QByteArray sessionAddress()
{
    const QByteArray address = qgetenv(kAddressVariable);
    if (!address.isEmpty() || !qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        return address;
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/bus";
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || st.st_uid != ::getuid() || !S_ISSOCK(st.st_mode))
        return {};
    return "unix:path=" + path.toPercentEncoding("/", "~");
}

// The address this process was started with, given back when it was set
// aside.
QByteArray startAddress()
{
    if (qEnvironmentVariableIsSet(kSetAsideVariable))
        return qgetenv(kSetAsideVariable);
    const QByteArray address = sessionAddress();
    return address == kNoBus ? QByteArray() : address;
}

// Main thread.
void setBusState(SessionBus::State state)
{
    SessionBusState& b = busState();
    if (state == b.state)
        return;
    b.state = state;
    std::erase_if(b.followers, [](const SessionBusState::Follower& f) { return !f.context; });
    const std::vector<SessionBusState::Follower> followers = b.followers; // one may follow another
    for (const SessionBusState::Follower& f : followers)
        if (f.context)
            f.changed();
}

// On the queue, once the bus answered: Qt's connection waits on the daemon
// only now. Without an address, D-Bus looks for the bus where it knows to.
void connectOnceAnswered()
{
    SessionBusState& b = busState();
    const QDBusConnection c = b.address.isEmpty()
                                  ? QDBusConnection::sessionBus()
                                  : QDBusConnection::connectToBus(QString::fromLocal8Bit(b.address), kSessionConnectionName);
    const bool up = c.isConnected();
    if (!up && !b.address.isEmpty())
        QDBusConnection::disconnectFromBus(kSessionConnectionName);
    DispatchQueue::main().async([c, up, wasSetAside = b.setAside] {
        if (up && wasSetAside)
            consoleLog(QStringLiteral("The desktop's session bus answers now: desktop notifications and screen saver inhibition "
                                      "are back"));
        if (up)
            busState().connection = c;
        setBusState(up ? SessionBus::State::Up : SessionBus::State::None);
    });
}

// On the queue.
void askAgain()
{
    SessionBusState& b = busState();
    if (b.probe->advance(QDeadlineTimer(kAskForMs)) != Probe::Verdict::Silent) {
        b.probe.reset();
        connectOnceAnswered();
        return;
    }
    if (!b.setAside && b.patience.hasExpired()) {
        b.setAside = true;
        DispatchQueue::main().async([address = b.address] {
            consoleLog(QStringLiteral("The desktop's session bus (%1) does not answer: desktop notifications and screen saver "
                                      "inhibition wait until it does")
                           .arg(QString::fromLocal8Bit(address)));
            setBusState(SessionBus::State::None);
        });
    }
    b.queue->asyncAfter(kAskAgainMs, askAgain);
}

void startAsking()
{
    SessionBusState& b = busState();
    b.asked = true;
    if (!b.probedAtStart)
        b.address = startAddress();
    b.queue = DispatchQueue::createSerial(QStringLiteral("platform.session-bus"));
    if (b.address.isEmpty() || (b.probedAtStart && !b.probe)) {
        b.queue->async(connectOnceAnswered);
    } else if (b.probe) {
        b.state = SessionBus::State::None;
        b.queue->asyncAfter(kAskAgainMs, askAgain);
    } else {
        // D-Bus goes to the first address unless it cannot connect there.
        b.probe = std::make_unique<Probe>(b.address.split(';').value(0));
        b.patience = QDeadlineTimer(kSilenceMs);
        b.queue->async(askAgain);
    }
}

} // namespace

bool SessionBus::setAsideIfSilent(int timeoutMs)
{
    if (qEnvironmentVariableIsSet(kSetAsideVariable)) {
        qputenv(kAddressVariable, qgetenv(kSetAsideVariable));
        qunsetenv(kSetAsideVariable);
    }
    SessionBusState& b = busState();
    b.address = sessionAddress();
    b.probedAtStart = true;
    b.setAside = false;
    b.probe.reset();
    if (b.address.isEmpty())
        return true;
    auto probe = std::make_unique<Probe>(b.address.split(';').value(0));
    if (probe->advance(QDeadlineTimer(timeoutMs)) != Probe::Verdict::Silent)
        return true;
    consoleLog(QStringLiteral("The desktop's session bus (%1) does not answer: the window goes without accessibility for this "
                              "run, and desktop notifications and screen saver inhibition wait until the bus answers")
                   .arg(QString::fromLocal8Bit(b.address)));
    qputenv(kSetAsideVariable, b.address);
    qputenv(kAddressVariable, kNoBus);
    b.probe = std::move(probe);
    b.setAside = true;
    return false;
}

SessionBus::State SessionBus::state()
{
    if (!busState().asked)
        startAsking();
    return busState().state;
}

QDBusConnection SessionBus::connection()
{
    const SessionBusState& b = busState();
    return b.state == State::Up && b.connection ? *b.connection : QDBusConnection(QString());
}

void SessionBus::onChange(QObject* context, std::function<void()> changed)
{
    busState().followers.push_back({context, std::move(changed)});
}

} // namespace platform
