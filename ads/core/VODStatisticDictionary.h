#pragma once
#include "platform/foundation/Dispatch.h"

#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class VODStatisticDictionary;

// Told, on its notificationQueue, that a dictionary changed.
// Dictionaries can outlive their delegate (an ad's statistics outlive a
// replaced application object), so a delegate is reached only while it is
// registered as alive; it retires before it goes away.
class VODStatisticDictionaryDelegate {
public:
    VODStatisticDictionaryDelegate();
    virtual ~VODStatisticDictionaryDelegate();
    // Null: no notices.
    virtual platform::DispatchQueue* notificationQueue() = 0;
    virtual void didUpdateStatisticDictionary(const std::shared_ptr<VODStatisticDictionary>& dictionary) = 0;

    // Stops notices reaching this delegate; waits for one being delivered.
    void retireAsStatisticDelegate();
    // Runs f while the delegate is alive; false when it is not.
    static bool withLiveDelegate(VODStatisticDictionaryDelegate* delegate, const std::function<void()>& f);
};

// Counters are decimal numbers; they are held as qint64 values.
bool vod_isDecimalNumber(const QVariant& value);
QVariant vod_decimalNumber(qint64 value);

// A statistics map that may be changed from any thread: every change runs on
// the dictionary's serial queue, and changes that ask for it are announced
// to the delegate, many changes in a row with one notice. Make it with
// create() (notices carry the shared dictionary).
class VODStatisticDictionary : public std::enable_shared_from_this<VODStatisticDictionary> {
public:
    static inline const char* DefaultQueueLabel = "com.dudidi.razav.statistics";

    // The delegate is not owned; it must clear itself (setDelegate(nullptr)
    // or didFinishModifying) before it goes away.
    static std::shared_ptr<VODStatisticDictionary> create(VODStatisticDictionaryDelegate* delegate = nullptr,
                                                          const QString& queueLabel = DefaultQueueLabel);
    ~VODStatisticDictionary();

    void setObject(const QVariant& value, const QString& key, bool shouldNotifyDelegate);
    // Subscript form: no notice.
    void setObjectForKeyedSubscript(const QVariant& value, const QString& key);
    void addDecimalNumber(qint64 number, const QString& key, bool shouldNotifyDelegate);
    void incrementNumberForKey(const QString& key, bool shouldNotifyDelegate);
    void decrementNumberForKey(const QString& key, bool shouldNotifyDelegate);
    void addObjectToArrayWithKey(const QVariant& object, const QString& key, bool shouldNotifyDelegate);

    QVariant objectForKey(const QString& key) const;
    QVariant objectForKeyedSubscript(const QString& key) const { return objectForKey(key); }
    // A snapshot: later changes (appends included) do not show in it.
    QVariantMap dictionary() const;
    QString description() const;

    void setDelegate(VODStatisticDictionaryDelegate* delegate);
    VODStatisticDictionaryDelegate* delegate() const;
    QString queueLabel() const { return serialQueue_->label(); }
    // The queue every change runs on (tests hold it to line changes up).
    platform::DispatchQueuePtr serialQueue() const { return serialQueue_; }

    // Stops taking changes, waits until the notices already sent are
    // delivered and drops the delegate.
    void didFinishModifying();

private:
    VODStatisticDictionary(VODStatisticDictionaryDelegate* delegate, const QString& label);
    void change(std::function<void(QVariantMap&)> mutation, bool shouldNotifyDelegate);
    void enqueueNotice();

    QVariantMap statistics_;
    platform::DispatchQueuePtr serialQueue_;
    VODStatisticDictionaryDelegate* delegate_ = nullptr;
    mutable QMutex delegateLock_;
    bool allowDictionaryModification_ = true;
    bool hasEnqueuedNotificationBlock_ = false;
};
