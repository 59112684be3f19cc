#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// The sound outputs a sound tries, in order, by GStreamer sink name: the
// machine's are the audio sinks in the order GStreamer's own automatic
// choice tries them (PulseAudio first here). Tests replace the list; a name
// that makes no sink is an output that fails.
class SoundOutputs {
public:
    // The provider's list when one is set, else the machine's. The machine's
    // are looked up in GStreamer, which may block: never on the main thread.
    static QList<QByteArray> candidates();
    using Provider = std::function<QList<QByteArray>()>;
    static void setProvider(Provider provider); // empty: the machine's own
    // The machine's, whatever the provider says.
    static QList<QByteArray> machineOutputs();
    // The provider's list, when one is set; asked on the thread that sets it.
    static std::optional<QList<QByteArray>> provided();
    // Why a sound is not heard when there is no output to try.
    static QString noOutputReason();

    // Starts GStreamer, once per process, and says why no sound can be
    // played (empty when one can): GStreamer does not start, or cannot
    // decode files (Debian package gstreamer1.0-plugins-base). The JACK
    // output is left out then unless this user's JACK server listens. On the
    // sound thread: it reads GStreamer's plugin registry.
    static QString prepareGStreamer();
    // Tests: something run in that start-up, once per process, as a plugin
    // that loads slowly would take its time.
    static void setStartUpHookForTests(std::function<void()> hook);
    // Whether a JACK server of this user's listens, by the kernel's table of
    // local sockets (the text of /proc/net/unix) and the owner of each
    // socket's file.
    static bool jackServerListening(const QByteArray& unixSockets);
};

} // namespace platform
