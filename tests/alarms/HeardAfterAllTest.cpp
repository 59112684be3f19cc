// A ring that cannot be heard tries its sound again while it rings: once
// heard, what said it was unheard (the desktop's notice, the line on the
// ringing screen) goes.
#include "AlarmsFixture.h"

#include "Classes/AlarmStopSnoozeViewController.h"

#include "platform/foundation/Config.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/SoundOutputs.h"
#include "platform/ui/Label.h"

#include "tests/common/EndingSounds.h"
#include "tests/common/StuckSoundLoads.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

// A desktop that shows notices and takes them back, or shows none (the
// ringing screen then says it).
class NoticeBoard : public platform::DesktopNotifier {
public:
    explicit NoticeBoard(bool shows) : shows_(shows) {}
    bool isAvailable() const override { return shows_; }
    bool show(const QString&, const QString&, const QString&, const QString&) override { return false; }
    quint64 showUpdatable(const QString&, const QString& body, const QString&, const QString&, std::function<void()>) override
    {
        if (!shows_)
            return 0;
        open.insert(++last_, body);
        return last_;
    }
    void close(quint64 key) override { open.remove(key); }
    QHash<quint64, QString> open;

private:
    bool shows_;
    quint64 last_ = 0;
};

class HeardAfterAll : public AlarmsTest {
protected:
    void SetUp() override
    {
        AlarmsTest::SetUp();
        recorder.next = delegate->clockManagerViewController(); // the faces and the overlay
        // A ring an earlier test left on screen would be stopped by the first
        // one here, by its number.
        if (AlarmStopSnoozeViewController* overlay = AlarmStopSnoozeViewController::sharedInstance(); overlay->alarmID() != -1)
            overlay->removeFromSuperviewWithAnimation(false);
        if (platform::AlertView* question = alertWithTag(1)) // the first launch's
            question->dismissWithClickedButtonIndex(0);
        QFile::copy(am().soundFileForName(QStringLiteral("Lullaby")), music.path() + QStringLiteral("/song.wav"));
        platform::Config::setOverride(QStringLiteral("music_dir"), music.path());
    }
    void TearDown() override
    {
        platform::SoundOutputs::setProvider({});
        platform::DesktopNotifier::setShared(nullptr);
        platform::Config::clearOverrides();
        AlarmsTest::TearDown();
    }
    QTemporaryDir music;
};

// Its sound cannot be heard as the alarm rings (no output, one that fails,
// or one held in opening): the ring says so, in a person's words, on the
// desktop or on the ringing screen. The output comes (or opens), and within
// seconds the ring is heard, tried again while it rings: what said it was
// unheard goes, and the ring goes on.
TEST_F(HeardAfterAll, AnUnheardRingTriesAgainAndWhatSaidSoGoesOnceItIsHeard)
{
    using platform::AudioPlayer;
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    const QList<QByteArray> plays{QByteArrayLiteral("pulsesink")};
    struct Case {
        const char* what;
        int soundType;
        bool desktopShows;
        std::optional<QList<QByteArray>> first; // none: its output held in opening
        QString reason;
    } cases[] = {
        {"no output, then one", 1, true, QList<QByteArray>{}, QStringLiteral("no sound output was found")},
        {"an output that fails, then one that plays", 1, false, QList<QByteArray>{"nosuchsink"},
         QStringLiteral("no sound output was found")},
        {"songs, no output, then one", 2, false, QList<QByteArray>{}, QStringLiteral("no sound output was found")},
        {"its output held, then opened", 1, true, std::nullopt, QStringLiteral("its sound did not start")},
        {"songs, their output held, then opened", 2, false, std::nullopt, QStringLiteral("its sound did not start")},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::waitForEndingSounds();
        NoticeBoard desktop(c.desktopShows);
        platform::DesktopNotifier::setShared(&desktop);
        std::optional<testsupport::StuckSoundLoads> held;
        if (c.first) {
            platform::SoundOutputs::setProvider([outputs = *c.first] { return outputs; });
        } else {
            platform::SoundOutputs::setProvider([plays] { return plays; });
            held.emplace(1);
        }
        const QString name = QStringLiteral("Alarm %1").arg(minute);
        AlarmRow row = timed(QTime(8, minute), name);
        row.soundType = c.soundType;
        row.music = QString::number(platform::MusicLibrary::allItems().value(0).persistentID);
        const int alarm = id(add(row));
        const int played = AudioPlayer::pipelinePlayCount();
        tickAt(monday(8, minute++, 1));
        ASSERT_EQ(overlay.alarmID(), alarm);

        const QString unheard = platform::DesktopNotifier::silentRingText(name, c.reason);
        const auto saysUnheard = [&] {
            return c.desktopShows ? desktop.open.values().contains(unheard)
                                  : overlay.viewRingingUnheard()->isVisible() && overlay.lblRingingUnheard()->text() == unheard;
        };
        ASSERT_TRUE(testsupport::waitUntil(saysUnheard, 60000)) << "said as the alarm rings";
        EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played);

        if (held)
            held->letGo();
        else
            platform::SoundOutputs::setProvider([plays] { return plays; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, 60000)) << "heard";
        EXPECT_TRUE(testsupport::waitUntil([&] { return !saysUnheard(); }, 60000)) << "no longer said unheard";
        EXPECT_TRUE(desktop.open.isEmpty());
        EXPECT_FALSE(overlay.viewRingingUnheard()->isVisible());
        EXPECT_EQ(overlay.alarmID(), alarm) << "it rings on";
        am().stopAlarmWithID(alarm);
        held.reset();
        platform::DesktopNotifier::setShared(nullptr);
    }
}

} // namespace
