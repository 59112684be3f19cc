#pragma once
// A pipeline's calls that may wait (see SoundRoom.h).
#include <QByteArray>
#include <QList>
#include <QMutex>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>

namespace platform::sound {

// The calls on one pipeline that may wait on its output (a pause or a
// resume, the loop's seek back, the close), made in the order asked on a
// thread of their own: one held by its output holds its own pipeline's
// later calls, never the player nor another pipeline's calls, however many
// are held. Threads come as pipelines have calls to make (one each while
// it has some: the sounds' rules bound how many pipelines a held server
// leaves closing or opening), and end once idle for a while.
class PipelineCalls : public std::enable_shared_from_this<PipelineCalls> {
public:
    // Takes over the pipeline's reference; the close drops it.
    explicit PipelineCalls(GstElement* pipeline) : pipeline_(pipeline) {}
    PipelineCalls(const PipelineCalls&) = delete;
    PipelineCalls& operator=(const PipelineCalls&) = delete;

    // Makes call(pipeline) once the calls asked before are made; not once
    // it is closed.
    void post(std::function<void(GstElement*)> call);
    // Closes the pipeline once the calls asked before are made, then runs
    // done (on that call's thread).
    void close(const QByteArray& output, std::function<void()> done);

    // Makes a call that belongs to no pipeline once the calls asked before
    // are made (on calls made for no pipeline: in order, on a thread).
    void run(std::function<void()> call) { enqueue(std::move(call)); }
    // Makes a call that may wait and belongs to no pipeline (an opening),
    // on a thread of its own as a pipeline's calls are.
    static void runAside(std::function<void()> call);

    // Calls held now (in one for longer than a call takes), of all pipelines.
    static int held();
    // Threads making calls now, held or not.
    static int underWay();
    // Waits until every call asked is made and the threads have ended; false
    // when one is still held at the end of timeoutMs.
    static bool endAllForExit(int timeoutMs);

private:
    void enqueue(std::function<void()> call);
    void makeCalls();

    GstElement* pipeline_; // on the thread making its calls
    QMutex lock_;
    QList<std::function<void()>> queue_;
    bool running_ = false;
    std::atomic<qint64> heldSince_{0};
};

} // namespace platform::sound
