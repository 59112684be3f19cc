#include "platform/media/SoundOutputs.h"

#include "platform/foundation/Log.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QTimer>

#include <dlfcn.h>

namespace platform {
namespace {

SoundOutputs::Provider& provider()
{
    static SoundOutputs::Provider p;
    return p;
}

QAudioDevice deviceWithId(const QList<QAudioDevice>& devices, const QByteArray& id)
{
    for (const QAudioDevice& d : devices)
        if (d.id() == id)
            return d;
    return QAudioDevice();
}

} // namespace

QList<QByteArray> SoundOutputs::ordered(const QByteArray& defaultId, const QList<QByteArray>& all)
{
    QList<QByteArray> out;
    if (!defaultId.isEmpty() && all.contains(defaultId))
        out << defaultId;
    for (const QByteArray& id : all)
        if (!out.contains(id))
            out << id;
    return out;
}

QList<QByteArray> SoundOutputs::candidates()
{
    if (provider())
        return provider()();
    QList<QByteArray> all;
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
        all << d.id();
    return ordered(QMediaDevices::defaultAudioOutput().id(), all);
}

void SoundOutputs::setProvider(Provider p) { provider() = std::move(p); }

QString SoundOutputs::noOutputReason() { return QStringLiteral("no sound output was found"); }

bool SoundOutputs::jackServerListening(const QByteArray& unixSockets)
{
    // Lines of "Num RefCount Protocol Flags Type St Inode Path"; a listening
    // socket has __SO_ACCEPTCON (0x10000) among its flags. JACK 2 serves on
    // /dev/shm/jack_<server>_<uid>_0, JACK 1 under /dev/shm/jack-<uid>/ (or
    // /tmp/jack-<uid>/).
    for (const QByteArray& line : unixSockets.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const uint flags = fields.at(3).toUInt(&ok, 16);
        const QByteArray& path = fields.at(7);
        if (ok && (flags & 0x10000) && (path.startsWith("/dev/shm/jack") || path.startsWith("/tmp/jack")))
            return true;
    }
    return false;
}

namespace {

// GStreamer's automatic output tries JACK's right after PulseAudio's. Even
// without a JACK server its client takes a lock in shared memory that the
// whole machine shares; a process that dies while it opens leaves it held,
// and from then on every sound load of every process blocks. Without a
// server to play to, the output is left out.
void leaveOutJackWithoutServer(void* gst)
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (sockets.open(QIODevice::ReadOnly) && SoundOutputs::jackServerListening(sockets.readAll()))
        return;
    using RegistryGet = void* (*)();
    using LookupFeature = void* (*)(void*, const char*);
    using SetRank = void (*)(void*, unsigned);
    using ObjectUnref = void (*)(void*);
    const auto registry = reinterpret_cast<RegistryGet>(dlsym(gst, "gst_registry_get"));
    const auto lookup = reinterpret_cast<LookupFeature>(dlsym(gst, "gst_registry_lookup_feature"));
    const auto setRank = reinterpret_cast<SetRank>(dlsym(gst, "gst_plugin_feature_set_rank"));
    const auto unref = reinterpret_cast<ObjectUnref>(dlsym(gst, "gst_object_unref"));
    if (!registry || !lookup || !setRank || !unref)
        return;
    if (void* sink = lookup(registry(), "jackaudiosink")) {
        setRank(sink, 0); // GST_RANK_NONE: never chosen automatically
        unref(sink);
    }
}

// What the loaded GStreamer lacks of what Qt's backend needs to make a
// player; empty when GStreamer is not what plays (another backend).
QString missingGStreamerElements()
{
    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    if (!backend.isEmpty() && backend != "gstreamer")
        return QString();
    // The backend is loaded with the first question about formats; GStreamer
    // comes with it, and is asked through the library that loaded it (the
    // app itself links no GStreamer).
    (void)QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
    void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!gst)
        return QString();
    using InitCheck = int (*)(int*, char***, void**);
    using FactoryFind = void* (*)(const char*);
    using ObjectUnref = void (*)(void*);
    const auto initCheck = reinterpret_cast<InitCheck>(dlsym(gst, "gst_init_check"));
    const auto find = reinterpret_cast<FactoryFind>(dlsym(gst, "gst_element_factory_find"));
    const auto unref = reinterpret_cast<ObjectUnref>(dlsym(gst, "gst_object_unref"));
    QString missing;
    if (initCheck && find && unref && initCheck(nullptr, nullptr, nullptr)) {
        leaveOutJackWithoutServer(gst);
        for (const char* name : {"decodebin", "uridecodebin"}) {
            if (void* factory = find(name)) {
                unref(factory);
            } else {
                missing = QStringLiteral("GStreamer cannot decode sound files (no \"%1\" element; Debian package "
                                         "gstreamer1.0-plugins-base)")
                              .arg(QLatin1String(name));
                break;
            }
        }
    }
    dlclose(gst);
    return missing;
}

} // namespace

QString SoundOutputs::playersUnavailableReason()
{
    static const QString reason = [] {
        const QString r = missingGStreamerElements();
        if (!r.isEmpty())
            consoleLog(QStringLiteral("No sound can be played: %1").arg(r));
        return r;
    }();
    return reason;
}

struct SoundOutputGuard::Devices {
    QList<QAudioDevice> list;
};

SoundOutputGuard::SoundOutputGuard(QMediaPlayer* player, QAudioOutput* output)
    : QObject(player), player_(player), output_(output), devices_(std::make_unique<Devices>())
{
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        // Only a failing output is worth another one; a bad file stays bad.
        if (error != QMediaPlayer::ResourceError || player_->playbackState() == QMediaPlayer::StoppedState)
            return;
        // An output is only connected once the file has given a stream of
        // sound: before that, the error is the file's (an .m4a with no AAC
        // decoder installed says "missing a plug-in").
        if (!player_->hasAudio()) {
            fail(text.isEmpty() ? QStringLiteral("the file cannot be decoded") : text, true);
            return;
        }
        if (current_ + 1 < outputs_.size()) {
            ++current_;
            consoleLog(QStringLiteral("Sound output failed (%1); trying the next one").arg(text));
            output_->setDevice(deviceWithId(devices_->list, outputs_.at(current_)));
            player_->play();
            return;
        }
        fail(text.isEmpty() ? QStringLiteral("the sound output failed") : text);
    });
}

SoundOutputGuard::~SoundOutputGuard() = default;

void SoundOutputGuard::starting()
{
    // Each start looks afresh: outputs come and go (a headset, a server).
    starting(SoundOutputs::candidates(), QMediaDevices::audioOutputs());
}

void SoundOutputGuard::starting(const QList<QByteArray>& outputs, const QList<QAudioDevice>& devices)
{
    outputs_ = outputs;
    devices_->list = devices;
    current_ = 0;
    reported_ = false;
    if (outputs_.isEmpty()) {
        fail(SoundOutputs::noOutputReason());
        return;
    }
    output_->setDevice(deviceWithId(devices_->list, outputs_.first()));
}

void SoundOutputGuard::fail(const QString& reason, bool fileAtFault)
{
    if (reported_)
        return;
    reported_ = true;
    if (fileAtFault)
        consoleLog(QStringLiteral("The sound file \"%1\" cannot be played: %2").arg(player_->source().toLocalFile(), reason));
    else
        consoleLog(QStringLiteral("Sound cannot be heard: %1").arg(reason));
    // After the caller's play() has returned and it has connected.
    QTimer::singleShot(0, this, [this, reason, fileAtFault] { emit failed(reason, fileAtFault); });
}

} // namespace platform
