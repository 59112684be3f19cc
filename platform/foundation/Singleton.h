#pragma once
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

// A second allocation of a single-instance class is a programming error.
// Reported as the platform would, then the process stops.
[[noreturn]] void failSecondInstance(const char* className);

// Tests may replace the stop with a throw to check the message.
void setSecondInstanceHandler(void (*handler)(const QString& message));

// Keeps an object for the rest of the process. Tests' reset hooks retire a
// shared instance that worker queues may still reach instead of deleting it.
void keepRetired(std::shared_ptr<void> object);

// What a reset does with the old instance: delete it when only the main
// thread ever reaches it, or retire it (its retire() called, if it has one,
// and the object kept) when worker queues may still hold it.
enum class SingletonReset { Delete, Retire };

// The one pattern for single-instance classes:
//
//   class AlarmsManager : public QObject, public platform::Singleton<AlarmsManager> {
//   public:
//       static AlarmsManager& sharedInstance() { return *sharedInstanceMadeBy([] { return new AlarmsManager; }); }
//   private:
//       AlarmsManager() : Singleton("AlarmsManager") { ... }
//   };
//
// The class keeps its own accessor (its name and whether it answers a
// reference or a pointer); the base builds the instance on first use under
// the class's lock, never destroys it at exit, fails a second construction
// with the message naming the class, and gives every singleton the same
// test hook, resetSharedInstance(): the next use builds a fresh instance.
template <class T, SingletonReset Reset = SingletonReset::Delete>
class Singleton {
public:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static void resetSharedInstance()
    {
        T* old = nullptr;
        {
            std::lock_guard l(state().lock);
            old = state().shared.exchange(nullptr);
            state().sharedBase = nullptr;
            if (old)
                state().live = false;
        }
        if (!old)
            return;
        if constexpr (Reset == SingletonReset::Delete) {
            delete old;
        } else {
            if constexpr (requires { old->retire(); })
                old->retire();
            keepRetired(std::shared_ptr<T>(old));
        }
    }

protected:
    explicit Singleton(const char* className)
    {
        if (state().live)
            failSecondInstance(className);
        state().live = true;
    }
    ~Singleton()
    {
        // Whatever deletes it, a gone instance makes room for the next one.
        std::lock_guard l(state().lock);
        if (state().sharedBase == this) {
            state().shared = nullptr;
            state().sharedBase = nullptr;
        }
        state().live = false;
    }

    // The shared instance; `make` builds it on first use, under the class's
    // lock, and may answer nullptr when there is nothing to share yet.
    template <class Make>
    static T* sharedInstanceMadeBy(Make make)
    {
        if (T* shared = state().shared.load(std::memory_order_acquire))
            return shared;
        std::lock_guard l(state().lock);
        if (T* shared = state().shared.load(std::memory_order_relaxed))
            return shared;
        T* made = make();
        state().sharedBase = made;
        state().shared.store(made, std::memory_order_release);
        return made;
    }

    // The shared instance if one has been built.
    static T* existingSharedInstance() { return state().shared.load(std::memory_order_acquire); }

private:
    struct State {
        std::recursive_mutex lock; // a constructor may reach its own accessor
        std::atomic<T*> shared{nullptr};
        const Singleton* sharedBase = nullptr; // the shared one, as this base
        std::atomic<bool> live{false};
    };
    static State& state()
    {
        static State* s = new State;
        return *s;
    }
};

} // namespace platform
