/*
 * Keeps a string-keyed statistics map in which every change, from any thread, is queued as a block
 * on one serial queue, so a synchronous read sees every change queued before it. A change that
 * asks for a notice sets a flag and queues one delivery block behind itself. That block hops to
 * the delegate's notification queue. Delegates join a process-wide set when constructed and leave
 * it when destroyed, and each delivery goes through that set, so deliveries skip delegates no
 * longer in it.
 */
#include "ads/core/VODStatisticDictionary.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"

#include "platform/foundation/Error.h"

#include <mutex>
#include <unordered_set>

namespace {
// Recursive, so a callback run under it may call retireAsStatisticDelegate or withLiveDelegate
// again on the same thread without deadlocking.
std::recursive_mutex g_liveMutex;
std::unordered_set<const VODStatisticDictionaryDelegate*>& liveDelegates()
{
    static std::unordered_set<const VODStatisticDictionaryDelegate*> s;
    return s;
}
} // namespace

VODStatisticDictionaryDelegate::VODStatisticDictionaryDelegate()
{
    std::lock_guard l(g_liveMutex);
    liveDelegates().insert(this);
}

// Erasing takes the lock, so destruction waits while another thread is running a callback for this
// delegate.
VODStatisticDictionaryDelegate::~VODStatisticDictionaryDelegate() { retireAsStatisticDelegate(); }

void VODStatisticDictionaryDelegate::retireAsStatisticDelegate()
{
    std::lock_guard l(g_liveMutex);
    liveDelegates().erase(this);
}

// The callback runs with the lock held, so the delegate cannot leave the set part way through;
// every other delegate's check waits meanwhile.
bool VODStatisticDictionaryDelegate::withLiveDelegate(VODStatisticDictionaryDelegate* delegate, const std::function<void()>& f)
{
    std::lock_guard l(g_liveMutex);
    if (!delegate || !liveDelegates().count(delegate))
        return false;
    f();
    return true;
}

// Only qint64 counts, so addDecimalNumber leaves alone a key that holds an int or a double.
bool vod_isDecimalNumber(const QVariant& value)
{
    return value.typeId() == QMetaType::LongLong;
}

QVariant vod_decimalNumber(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

std::shared_ptr<VODStatisticDictionary> VODStatisticDictionary::create(VODStatisticDictionaryDelegate* delegate,
                                                                       const QString& queueLabel)
{
    // make_shared cannot reach the private constructor, hence new.
    return std::shared_ptr<VODStatisticDictionary>(new VODStatisticDictionary(delegate, queueLabel));
}

VODStatisticDictionary::VODStatisticDictionary(VODStatisticDictionaryDelegate* delegate, const QString& label)
    : serialQueue_(platform::DispatchQueue::createSerial(label)), delegate_(delegate)
{
}

VODStatisticDictionary::~VODStatisticDictionary() = default;

void VODStatisticDictionary::change(std::function<void(QVariantMap&)> mutation, bool shouldNotifyDelegate)
{
    // The captured pointer keeps the dictionary alive until the queued block has run.
    std::shared_ptr<VODStatisticDictionary> self = weak_from_this().lock();
    serialQueue_->async([this, self, mutation = std::move(mutation), shouldNotifyDelegate] {
        // didFinishModifying sets this false, and changes that run after that are dropped.
        if (!allowDictionaryModification_)
            return;
        mutation(statistics_);
        if (shouldNotifyDelegate)
            enqueueNotice();
    });
}

// On the serial queue.
void VODStatisticDictionary::enqueueNotice()
{
    // Coalesces notices. If three notifying changes are queued before the first runs, the first
    // queues the notice behind the third. The other two find the flag set, so one notice covers
    // all three.
    if (hasEnqueuedNotificationBlock_)
        return;
    hasEnqueuedNotificationBlock_ = true;
    std::shared_ptr<VODStatisticDictionary> self = weak_from_this().lock();
    serialQueue_->async([this, self] {
        // Cleared before delivery, so a change that runs after this point queues a fresh notice.
        hasEnqueuedNotificationBlock_ = false;
        VODStatisticDictionaryDelegate* d = delegate();
        if (!d || !self)
            return;
        VODStatisticDictionaryDelegate::withLiveDelegate(d, [&] {
            if (platform::DispatchQueue* queue = d->notificationQueue())
                queue->async([this, self] {
                    VODStatisticDictionaryDelegate* current = delegate();
                    VODStatisticDictionaryDelegate::withLiveDelegate(current, [&] { current->didUpdateStatisticDictionary(self); });
                });
        });
    });
}

void VODStatisticDictionary::setObject(const QVariant& value, const QString& key, bool shouldNotifyDelegate)
{
    change([value, key](QVariantMap& m) { m.insert(key, value); }, shouldNotifyDelegate);
}

void VODStatisticDictionary::setObjectForKeyedSubscript(const QVariant& value, const QString& key)
{
    setObject(value, key, false);
}

void VODStatisticDictionary::addDecimalNumber(qint64 number, const QString& key, bool shouldNotifyDelegate)
{
    change(
        [number, key](QVariantMap& m) {
            // A missing key starts from 0: incrementing an absent key stores 1, and a later
            // decrement stores 0.
            const QVariant current = m.value(key, vod_decimalNumber(0));
            if (vod_isDecimalNumber(current))
                m.insert(key, vod_decimalNumber(current.toLongLong() + number));
        },
        shouldNotifyDelegate);
}

void VODStatisticDictionary::incrementNumberForKey(const QString& key, bool shouldNotifyDelegate)
{
    addDecimalNumber(1, key, shouldNotifyDelegate);
}

void VODStatisticDictionary::decrementNumberForKey(const QString& key, bool shouldNotifyDelegate)
{
    addDecimalNumber(-1, key, shouldNotifyDelegate);
}

void VODStatisticDictionary::addObjectToArrayWithKey(const QVariant& object, const QString& key,
                                                     bool shouldNotifyDelegate)
{
    change(
        [object, key](QVariantMap& m) {
            // A missing key starts as an empty list; if the key holds anything but a list, the
            // object is dropped.
            const QVariant current = m.value(key, QVariantList());
            if (current.typeId() != QMetaType::QVariantList)
                return;
            QVariantList list = current.toList();
            list.append(object);
            m.insert(key, list);
        },
        shouldNotifyDelegate);
}

QVariant VODStatisticDictionary::objectForKey(const QString& key) const
{
    return serialQueue_->syncValue([this, &key] { return statistics_.value(key); });
}

QVariantMap VODStatisticDictionary::dictionary() const
{
    // Values are implicitly shared copies, so appends after the snapshot
    // never show in it.
    return serialQueue_->syncValue([this] { return statistics_; });
}

QString VODStatisticDictionary::description() const
{
    const QVariantMap map = dictionary();
    const std::optional<QString> json = vod_JSONStringPretty(map, true);
    return QStringLiteral("<VODStatisticDictionary: %1>\nqueue: %2\nstatistics: %3")
        .arg(QString::number(quintptr(this), 16), serialQueue_->label(),
             json ? *json : platform::describeVariant(map));
}

void VODStatisticDictionary::setDelegate(VODStatisticDictionaryDelegate* delegate)
{
    QMutexLocker l(&delegateLock_);
    delegate_ = delegate;
}

VODStatisticDictionaryDelegate* VODStatisticDictionary::delegate() const
{
    QMutexLocker l(&delegateLock_);
    return delegate_;
}

void VODStatisticDictionary::didFinishModifying()
{
    // By queue order, changes queued before this call still apply and later ones are dropped.
    serialQueue_->sync([this] { allowDictionaryModification_ = false; });
    // Notice blocks queued earlier have run by now, so the empty block run synchronously on the
    // notification queue sits behind the deliveries they sent there.
    serialQueue_->sync([this] {
        VODStatisticDictionaryDelegate* d = delegate();
        platform::DispatchQueuePtr q;
        VODStatisticDictionaryDelegate::withLiveDelegate(d, [&] {
            if (platform::DispatchQueue* raw = d->notificationQueue())
                q = raw->shared_from_this();
        });
        if (q)
            q->sync([] {});
    });
    // Dropped only after both waits, so notices already sent still find it set.
    setDelegate(nullptr);
}
