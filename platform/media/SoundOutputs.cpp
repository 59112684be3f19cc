#include "platform/media/SoundOutputs.h"

#include "platform/foundation/Log.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>

namespace platform {
namespace {

SoundOutputs::Provider& provider()
{
    static SoundOutputs::Provider p;
    return p;
}

QAudioDevice deviceWithId(const QByteArray& id)
{
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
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

SoundOutputGuard::SoundOutputGuard(QMediaPlayer* player, QAudioOutput* output)
    : QObject(player), player_(player), output_(output)
{
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        // Only a failing output is worth another one; a bad file stays bad.
        if (error != QMediaPlayer::ResourceError || player_->playbackState() == QMediaPlayer::StoppedState)
            return;
        if (current_ + 1 < outputs_.size()) {
            ++current_;
            consoleLog(QStringLiteral("Sound output failed (%1); trying the next one").arg(text));
            output_->setDevice(deviceWithId(outputs_.at(current_)));
            player_->play();
            return;
        }
        fail(text.isEmpty() ? QStringLiteral("the sound output failed") : text);
    });
}

void SoundOutputGuard::starting()
{
    // Each start looks afresh: outputs come and go (a headset, a server).
    outputs_ = SoundOutputs::candidates();
    current_ = 0;
    reported_ = false;
    if (outputs_.isEmpty()) {
        fail(QStringLiteral("no sound output was found"));
        return;
    }
    output_->setDevice(deviceWithId(outputs_.first()));
}

void SoundOutputGuard::fail(const QString& reason)
{
    if (reported_)
        return;
    reported_ = true;
    consoleLog(QStringLiteral("Sound cannot be heard: %1").arg(reason));
    // After the caller's play() has returned and it has connected.
    QTimer::singleShot(0, this, [this, reason] { emit failed(reason); });
}

} // namespace platform
