#pragma once
#include <QObject>
#include <QPointer>

namespace platform {

// A delegate held without ownership. One that is a QObject is held weakly:
// once it is gone, get() answers nullptr.
template <class T>
class WeakDelegate {
public:
    T* get() const { return guarded_ && !guard_ ? nullptr : delegate_; }
    void set(T* delegate)
    {
        delegate_ = delegate;
        guard_ = dynamic_cast<QObject*>(delegate);
        guarded_ = !guard_.isNull();
    }

private:
    T* delegate_ = nullptr;
    QPointer<QObject> guard_;
    bool guarded_ = false;
};

} // namespace platform
