#include "platform/media/SoundThreads.h"

#include <chrono>

namespace platform::sound {
namespace {

constexpr int kStartWatchMs = 5000;
constexpr int kHeldMs = 2000;
// Twice libpulse's own timeout: a call held this long may never come back.
constexpr int kGiveUpMs = 60000;
// PulseAudio's output takes a fifth of a second ahead and then as it plays:
// nothing taken for this long is no busy machine's doing. Found within a
// second more (see SoundRoom::Player), it is said well within 15 s.
constexpr int kStallMs = 6000;
// Opened, a sound plays once its file is read and its stream made: well
// within a second, a few on a loaded machine.
constexpr int kNotStartedMs = 8000;
constexpr int kUnstartedCloseMs = 1000;

std::atomic<int> g_startWatchMs{0};
std::atomic<int> g_heldMs{0};
std::atomic<int> g_giveUpMs{0};

int orDefault(const std::atomic<int>& set, int otherwise)
{
    const int value = set.load();
    return value > 0 ? value : otherwise;
}

} // namespace

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int startWatchMs() { return orDefault(g_startWatchMs, kStartWatchMs); }
int heldMs() { return orDefault(g_heldMs, kHeldMs); }
int giveUpMs() { return orDefault(g_giveUpMs, kGiveUpMs); }
int stallMs() { return kStallMs; }
int notStartedMs() { return kNotStartedMs; }
int unstartedCloseMs() { return kUnstartedCloseMs; }

void setWatches(int startWatchMs, int heldMs, int giveUpMs)
{
    g_startWatchMs.store(startWatchMs);
    g_heldMs.store(heldMs);
    g_giveUpMs.store(giveUpMs);
}

} // namespace platform::sound
