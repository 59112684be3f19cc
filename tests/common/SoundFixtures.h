#pragma once
#include "platform/media/SoundOutputs.h"

#include "tests/common/PrivatePulse.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// While alive, the machine seems to have these sound outputs (GStreamer
// sink names; PulseAudio's plays to the tests' own server).
class ScopedSoundOutputs {
public:
    explicit ScopedSoundOutputs(const QList<QByteArray>& outputs = {QByteArrayLiteral("pulsesink")})
    {
        platform::SoundOutputs::setProvider([outputs] { return outputs; });
    }
    ~ScopedSoundOutputs() { platform::SoundOutputs::setProvider({}); }
    ScopedSoundOutputs(const ScopedSoundOutputs&) = delete;
    ScopedSoundOutputs& operator=(const ScopedSoundOutputs&) = delete;
};

// The streams of the sound server the tests play to (their own PulseAudio),
// as it makes them from now; not watching() when the run has none.
class HeardStreams : public PulseStreams {
public:
    HeardStreams() : PulseStreams(QString::fromLocal8Bit(qgetenv("PULSE_SERVER"))) {}
};

// Writes a song that no machine can play, under a song's name: plain text,
// which GStreamer's decoder refuses whatever plugins are installed. It is
// found and opened, and fails as a file that cannot be decoded.
inline bool writeUndecodableSong(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray("This is no song: nothing in it can be decoded.\n").repeated(64)) > 0;
}

} // namespace testsupport
