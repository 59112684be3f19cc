#pragma once
// Making a sound's pipeline for one output, and closing it (see SoundRoom.h).
#include <QByteArray>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>

namespace platform::sound {

struct Mailbox;
class PipelineCalls;

// A sound's pipeline on one output: `uridecodebin ! audioconvert !
// audioresample ! volume ! <output>`, with the output in it from the start.
struct Pipeline {
    GstElement* element = nullptr; // its reference is its calls' (their close drops it)
    GstElement* sink = nullptr;
    GstElement* level = nullptr; // the volume element
    QByteArray output;
    bool pulse = false; // PulseAudio's output, or one with it inside (as opened)
    // Buffers the output has taken so far (counted on a streaming thread):
    // a sound whose output takes none plays nothing.
    std::shared_ptr<std::atomic<quint64>> progress;
    // Its calls that may wait (see SoundCalls.h).
    std::shared_ptr<PipelineCalls> calls;
    explicit operator bool() const { return element != nullptr; }
};

// Set on a pipeline whose decoded sound its output would not take.
inline constexpr const char* kOutputRefused = "alarmclock-output-refused";

// Makes the pipeline of `file` on `output`, not opened (its state NULL),
// whose bus sends the player what it says as the sound's (`sound`, the
// pipeline's `generation`); PulseAudio's output on `connection` (see
// connectAs()). False, and why, when none can be made. On the opening's
// thread: making an output may load its plugin.
bool makePipeline(const QString& file, const QByteArray& output, double volume, int connection,
                  const std::shared_ptr<Mailbox>& player, quint64 sound, int generation, Pipeline& made, QString* why);

// Closes a pipeline for good: its state to NULL (PulseAudio's output waits
// for its server there), its bus quiet, its reference dropped. Only as one
// of its calls (see SoundCalls.h).
void closePipeline(GstElement* pipeline, const QByteArray& output);

// Seeks the pipeline back to its start: flushing what its output holds, or
// after it (the pass played out); as a segment (the pass ends in a segment's
// end, not in an end its output plays out), or not. As one of its calls.
bool seekToStart(GstElement* pipeline, bool flush, bool segment);

// Is it PulseAudio's output, or one that has it inside?
bool onPulseAudio(GstElement* output);

// PulseAudio's outputs share one connection by their client's name (while
// any of them holds it, also once its server is gone): an output of
// `connection` above 0 connects under a name of that number, shared only
// with the outputs given the same number.
void connectAs(GstElement* pulseSink, int connection);

// PulseAudio's output shares one client thread among its outputs in the
// process, and one whose server was killed as it started a stream can wait
// there for good, for a word its dead connection never sends. Any
// connection's news on that thread wakes it: a connection is made and
// dropped, on a call thread (see SoundCalls.h), then done runs there.
void wakePulseAudio(std::function<void()> done);

// Asks PulseAudio's server, on `connection` (see connectAs()), whether it
// answers: an output made ready there (no stream) asks it its device's name,
// a round trip even where the connection was made long before. A server that
// hangs holds it as long as its client waits (30 s). On a call thread (see
// SoundCalls.h), then done(answered) there.
void askPulseAudio(int connection, std::function<void(bool answered)> done);

// Pipelines that reached playing on an output (since the last reset), and
// pipelines that exist (until really destroyed).
extern std::atomic<int> pipelinesPlayed;
extern std::atomic<int> pipelinesAlive;

// Tests: see AudioPlayer.
void setBeforeCloseHook(std::function<void(const QByteArray&)> hook);
void setBeforeAskHook(std::function<bool()> hook);

} // namespace platform::sound
