#pragma once
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DispatchQueue;

struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

// Named notifications. An observer is registered for a name (empty = all)
// and optionally a sending object; it is removed by the token it got or by
// the owner it was registered for. Delivery is on the posting thread, or on
// the queue given at registration.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    Token addObserver(const void* owner, const QString& name, Handler handler, const void* object = nullptr,
                      DispatchQueue* queue = nullptr);
    void removeObserver(Token token);
    // Every registration made for owner (optionally only for one name).
    void removeObserver(const void* owner, const QString& name = QString());

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& n);

    std::size_t observerCount() const;

private:
    struct Entry {
        Token token;
        const void* owner;
        QString name;
        const void* object;
        std::shared_ptr<Handler> handler;
        DispatchQueue* queue;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

} // namespace platform
