#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAudioDevice;
class QAudioOutput;
class QMediaPlayer;

namespace platform {

// The machine's sound outputs in the order a player tries them: the
// default first, then the others. Tests replace the list (ids only).
class SoundOutputs {
public:
    static QList<QByteArray> candidates();
    // The default's id and every output's id, in the machine's order.
    static QList<QByteArray> ordered(const QByteArray& defaultId, const QList<QByteArray>& all);
    using Provider = std::function<QList<QByteArray>()>;
    static void setProvider(Provider provider); // empty: the machine's own
    // Why a sound is not heard when there is no output to try.
    static QString noOutputReason();

    // Why no player can be made on this machine's media framework, or empty
    // when one can: Qt's GStreamer backend (Qt 6.4) ends the process when it
    // makes a player on a GStreamer without the plugin that decodes files
    // ("playback", Debian package gstreamer1.0-plugins-base). The players
    // then make none, and fail as without an output. Looked up once, before
    // the first player; the JACK output is then left out unless a JACK
    // server runs.
    static QString playersUnavailableReason();
    // Whether a JACK server listens, by the kernel's table of local sockets
    // (the text of /proc/net/unix).
    static bool jackServerListening(const QByteArray& unixSockets);
};

// Keeps a player audible: it starts on the default output and, when that
// fails, moves to the next output the machine has. When there is no output
// at all, or the last one fails too, it says so once (failed), so that the
// owner can tell the person that the sound is not heard. A file that gives
// no sound to play (it cannot be decoded here, or went) fails at once, with
// fileAtFault: no other output would play it.
class SoundOutputGuard : public QObject {
    Q_OBJECT
public:
    SoundOutputGuard(QMediaPlayer* player, QAudioOutput* output);
    ~SoundOutputGuard() override;
    // The player is about to start (not on every song of a queue).
    void starting();
    // The same, with the outputs to try and the machine's devices looked up
    // beforehand (on the main thread, for a player on a thread of its own).
    void starting(const QList<QByteArray>& outputs, const QList<QAudioDevice>& devices);

signals:
    void failed(const QString& reason, bool fileAtFault);

private:
    void fail(const QString& reason, bool fileAtFault = false);

    QMediaPlayer* player_;
    QAudioOutput* output_;
    QList<QByteArray> outputs_;
    struct Devices;
    std::unique_ptr<Devices> devices_;
    int current_ = 0;
    bool reported_ = false;
};

} // namespace platform
