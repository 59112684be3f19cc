#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using platform::AudioPlayer;

// The media stack exists only while a sound plays: a player prepared at
// launch (the silent loop, an alarm's sound) holds no pipeline until it
// plays, and gives it back when it stops.
TEST(AudioPlayerTest, MediaPipelineOnlyWhilePlaying)
{
    const QString silence = platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav"));
    ASSERT_FALSE(silence.isEmpty());
    AudioPlayer player(silence);
    auto pipelines = [&] {
        int n = 0;
        for (QObject* o : player.findChildren<QObject*>())
            n += o->inherits("QMediaPlayer");
        return n;
    };

    EXPECT_TRUE(player.prepareToPlay());
    EXPECT_EQ(pipelines(), 0);

    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(pipelines(), 1);

    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(pipelines(), 0);

    // And again: a stopped player plays as before.
    ASSERT_TRUE(player.play());
    EXPECT_EQ(pipelines(), 1);
    EXPECT_EQ(player.numberOfLoops(), -1);
    player.stop();
}

namespace {

// Plays a sound in a child copy of this program whose GStreamer has no
// plugins at all (as on a machine without gstreamer1.0-plugins-base); what
// it heard back is printed.
const char* const kChildVariable = "ALARMCLOCK_TEST_AUDIO_CHILD";

} // namespace

TEST(AudioPlayerTest, PlaysInAChildProcessAndSaysWhatFailed)
{
    if (qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    const QString sound = platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav"));
    AudioPlayer player(sound);
    QString failed;
    QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failed = reason; });
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    testsupport::waitUntil([&] { return !failed.isEmpty(); }, 5000);
    std::printf("playback failed: %s\n", qPrintable(failed));
    EXPECT_TRUE(player.isPlaying()) << "it keeps its state until stopped";
    player.stop();
}

// A GStreamer without the plugin that decodes files: Qt's backend would end
// the process as the player is made (an alarm's ring took the app down with
// it). No player is made; the sound fails as a missing output does.
TEST(AudioPlayerTest, AGStreamerThatCannotDecodeMakesNoPlayerAndEndsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("plugins")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), dir.path() + QStringLiteral("/registry.bin"));
    env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AudioPlayerTest.PlaysInAChildProcessAndSaysWhatFailed")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("playback failed: GStreamer cannot decode sound files"))) << qPrintable(out);
}
