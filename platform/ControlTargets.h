#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace platform {

// Control events of value controls (switches, sliders, pickers, text fields).
enum ControlEvent {
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
};

// The target-action list of a control. An action bound with a context ends
// with the context; sending copes with actions that add targets or delete
// the control.
template <typename Sender>
class ControlTargets {
public:
    using Action = std::function<void(Sender*)>;

    void add(QObject* context, Action action, int events)
    {
        targets_.push_back(Target{context, context != nullptr, std::move(action), events});
    }
    void clear() { targets_.clear(); }

    void send(Sender* sender, int events)
    {
        const std::vector<Target> targets = targets_;
        QPointer<Sender> self(sender);
        for (const Target& t : targets) {
            if (!self)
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
