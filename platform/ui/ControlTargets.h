#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace platform {

// Actions bound to control events, shared by buttons and value controls.
// A binding with a context ends when the context is destroyed.
template <class Sender>
class ControlTargets {
public:
    using Action = std::function<void(Sender*)>;

    void add(QObject* context, Action action, int events)
    {
        targets_.push_back(Target{context, context != nullptr, std::move(action), events});
    }

    void clear() { targets_.clear(); }

    void send(Sender* sender, int events) const
    {
        // Copy: an action may add or remove targets, reload the view holding
        // the sender, or remove the sender.
        const std::vector<Target> targets = targets_;
        QPointer<Sender> alive(sender);
        for (const Target& t : targets) {
            if (!alive)
                return;
            if (!(t.events & events) || (t.hasContext && !t.context))
                continue;
            t.action(sender);
        }
    }

private:
    struct Target {
        QPointer<QObject> context;
        bool hasContext;
        Action action;
        int events;
    };
    std::vector<Target> targets_;
};

} // namespace platform
