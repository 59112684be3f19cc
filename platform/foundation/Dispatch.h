#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

// Serial dispatch queues. Many cheap queues share one thread pool; the main
// queue runs on the Qt event loop; the global queue runs work concurrently.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;

    static std::shared_ptr<DispatchQueue> createSerial(const QString& label);
    static DispatchQueue& main();
    static DispatchQueue& global();
    // The queue running the caller, or nullptr on a thread no queue owns.
    static DispatchQueue* current();
    static bool isMainThread();

    virtual ~DispatchQueue() = default;

    const QString& label() const { return label_; }
    bool isCurrent() const;

    virtual void async(Block block) = 0;
    virtual void asyncAfter(int milliseconds, Block block);
    // Runs the block and waits for it. A sync onto the queue the caller is
    // already on would deadlock: it is reported and the block runs inline.
    void sync(const Block& block);

    template <class F>
    auto syncValue(F&& f) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

    // Blocks until every block queued so far has run (tests).
    void drain();

    // At exit: waits (at most timeoutMs) until no block of any queue but the
    // main one runs or waits; false when one still does. A block still
    // running as the exit handlers tear the libraries down can crash the
    // process.
    static bool waitForAllQueues(int timeoutMs);

protected:
    explicit DispatchQueue(QString label) : label_(std::move(label)) {}
    virtual void syncImpl(const Block& block) = 0;

private:
    QString label_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Runs the block on the main thread: inline when already there, otherwise
// waits for the main loop to run it.
void runSynchronouslyOnMainThread(const std::function<void()>& block);

} // namespace platform
