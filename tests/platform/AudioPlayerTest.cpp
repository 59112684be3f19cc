#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"

#include <gtest/gtest.h>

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
