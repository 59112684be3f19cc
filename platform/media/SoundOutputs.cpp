#include "platform/media/SoundOutputs.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QMutex>

#include <gst/gst.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QMutex g_providerLock;
SoundOutputs::Provider& provider()
{
    static SoundOutputs::Provider p;
    return p;
}

QMutex g_startUpHookLock;
std::function<void()>& startUpHook()
{
    static std::function<void()> hook;
    return hook;
}

// GStreamer's automatic output takes the audio sinks ranked at least
// "marginal", highest rank first.
gboolean isAutomaticAudioSink(GstPluginFeature* feature, gpointer)
{
    if (!GST_IS_ELEMENT_FACTORY(feature) || gst_plugin_feature_get_rank(feature) < GST_RANK_MARGINAL)
        return FALSE;
    const gchar* klass = gst_element_factory_get_metadata(GST_ELEMENT_FACTORY(feature), GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Sink") && std::strstr(klass, "Audio");
}

} // namespace

QList<QByteArray> SoundOutputs::machineOutputs()
{
    if (!SoundOutputs::prepareGStreamer().isEmpty())
        return {};
    GList* sinks = gst_registry_feature_filter(gst_registry_get(), isAutomaticAudioSink, FALSE, nullptr);
    sinks = g_list_sort(sinks, gst_plugin_feature_rank_compare_func);
    QList<QByteArray> names;
    for (GList* s = sinks; s; s = s->next)
        names << QByteArray(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(s->data)));
    gst_plugin_feature_list_free(sinks);
    return names;
}

namespace {

// GStreamer's automatic output tries JACK's right after PulseAudio's. Even
// without a JACK server its client takes a lock in shared memory that the
// whole machine shares; a process that dies while it opens leaves it held,
// and from then on every sound of every process blocks. Another user's
// server is no place for this user's sound either. Without this user's
// server the output is left out.
void leaveOutJackWithoutServer()
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (sockets.open(QIODevice::ReadOnly) && SoundOutputs::jackServerListening(sockets.readAll()))
        return;
    if (GstPluginFeature* sink = gst_registry_lookup_feature(gst_registry_get(), "jackaudiosink")) {
        gst_plugin_feature_set_rank(sink, GST_RANK_NONE);
        gst_object_unref(sink);
    }
}

} // namespace

QList<QByteArray> SoundOutputs::candidates()
{
    if (const auto given = provided())
        return *given;
    return machineOutputs();
}

std::optional<QList<QByteArray>> SoundOutputs::provided()
{
    QMutexLocker lock(&g_providerLock);
    if (!provider())
        return std::nullopt;
    return provider()();
}

void SoundOutputs::setProvider(Provider p)
{
    QMutexLocker lock(&g_providerLock);
    provider() = std::move(p);
}

QString SoundOutputs::noOutputReason() { return QStringLiteral("no sound output was found"); }

bool SoundOutputs::jackServerListening(const QByteArray& unixSockets)
{
    // Lines of "Num RefCount Protocol Flags Type St Inode Path"; a listening
    // socket has __SO_ACCEPTCON (0x10000) among its flags. JACK 2 serves on
    // /dev/shm/jack_<server>_<uid>_0, JACK 1 under /dev/shm/jack-<uid>/ (or
    // /tmp/jack-<uid>/). Its socket's file is its user's; any user may make
    // one by that name, so a name alone proves nothing.
    for (const QByteArray& line : unixSockets.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const uint flags = fields.at(3).toUInt(&ok, 16);
        const QByteArray& path = fields.at(7);
        if (!ok || !(flags & 0x10000) || !(path.startsWith("/dev/shm/jack") || path.startsWith("/tmp/jack")))
            continue;
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
            return true;
    }
    return false;
}

QString SoundOutputs::prepareGStreamer()
{
    static const QString reason = []() -> QString {
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_startUpHookLock);
            hook = startUpHook();
        }
        if (hook)
            hook();
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString why = QStringLiteral("GStreamer does not start (%1)")
                                    .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given"));
            g_clear_error(&error);
            return why;
        }
        leaveOutJackWithoutServer();
        for (const char* name : {"uridecodebin", "audioconvert", "audioresample", "volume"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory)
                return QStringLiteral("GStreamer cannot decode sound files (no \"%1\" element; Debian package "
                                      "gstreamer1.0-plugins-base)")
                    .arg(QLatin1String(name));
            gst_object_unref(factory);
        }
        return QString();
    }();
    return reason;
}

void SoundOutputs::setStartUpHookForTests(std::function<void()> hook)
{
    QMutexLocker lock(&g_startUpHookLock);
    startUpHook() = std::move(hook);
}

} // namespace platform
