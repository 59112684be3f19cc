#pragma once
#include "analytics/DuzezuHttpAsyncTask.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

#include <QByteArray>
#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// One filed payload: the bytes in a file named by the identifier in the
// analytics file directory.
class DuzezuDataSenderBlockInfo {
public:
    // Writes the block; null when it cannot be written.
    static std::shared_ptr<DuzezuDataSenderBlockInfo> initWithData(const QByteArray& data);

    QString identifier;
    uint32_t dataSize = 0;
    QDateTime creationDate;

    QString path() const;
    std::optional<QByteArray> data() const;
    bool setData(const QByteArray& data);
    bool deletePersistentData() const;
    QString description() const;

    QCborValue encode() const;
    // Null for anything but a block with an identifier.
    static std::shared_ptr<DuzezuDataSenderBlockInfo> decode(const QCborValue& v);
};

// The blocks per data key, oldest first, and whether any upload ever
// succeeded; kept in "DuzezuSenderIndex.info" and rewritten on every change.
class DuzezuDataSenderIndex {
public:
    static constexpr int MaxBlocksPerKey = 50;
    using Blocks = QList<std::shared_ptr<DuzezuDataSenderBlockInfo>>;

    // The stored index, or a new empty one when there is none or it does not
    // decode (an unreadable file is deleted and reported).
    static std::shared_ptr<DuzezuDataSenderIndex> instantiatedIndex();
    static QString indexPath();

    QMap<QString, Blocks> indexMap;
    bool sentReportSuccessfully = false;

    bool saveState() const;
    void addBlockInfo(const std::shared_ptr<DuzezuDataSenderBlockInfo>& block, const QString& dataKey);
    void removeBlockInfoWithIdentifier(const QString& identifier, const QString& dataKey);
    // Drops every other key with its files, reconciles the key's entries
    // with the files on disk, and trims the key.
    void setupForCurrentDataKey(const QString& dataKey);
    bool discardOutdatedBlocksForDataKey(const QString& dataKey);
    Blocks notSentBlocksForDataKey(const QString& dataKey) const;

    QCborValue encode() const;
    static std::shared_ptr<DuzezuDataSenderIndex> decode(const QCborValue& v);

private:
    void reconcileFiles(const QString& dataKey);
};

// Runs the uploads: at most MaxTasks in flight, each remembered while it
// runs; retransmission when the network comes back. Its state belongs to
// its queue; HTTP outcomes arrive on the main thread and hop there.
class DuzezuDataSenderBase : public DuzezuHttpAsyncTaskDelegate,
                             public std::enable_shared_from_this<DuzezuDataSenderBase> {
public:
    static constexpr int MaxTasks = 9;

    explicit DuzezuDataSenderBase(platform::DispatchQueuePtr queue);
    ~DuzezuDataSenderBase() override;

    const platform::DispatchQueuePtr& queue() const { return queue_; }
    bool hasOngoingTasksWindow() const { return runningTasks_.size() < MaxTasks; }
    int runningTaskCount() const { return int(runningTasks_.size()); }
    void registerNewTask(const std::shared_ptr<DuzezuHttpAsyncTask>& task);
    void unregisterTask(const std::shared_ptr<DuzezuHttpAsyncTask>& task, bool completedSuccessfully);
    void cancelTasks();
    void startBackgroundTaskTrackingIfNeeded();
    void stopBackgroundTasksTracking();
    void networkStatusChanged();
    void performRetransmitNotSentBlocks();

    virtual void retransmitNotSentBlocks() = 0;
    virtual void didCompleteAllTasks() = 0;

protected:
    // Observes the network-status notification; call once the object is
    // owned by a shared pointer.
    void initialize();
    QList<std::shared_ptr<DuzezuHttpAsyncTask>> runningTasks_;

private:
    platform::DispatchQueuePtr queue_;
    std::shared_ptr<std::atomic<platform::Application::BackgroundTaskIdentifier>> backgroundTask_;
    bool holdsBackgroundTask_ = false;
};

class DuzezuDataSender final : public DuzezuDataSenderBase {
public:
    // The process-wide sender, made on first use on the calling queue (or
    // its own queue when the caller is on none). Operations run on queue().
    static std::shared_ptr<DuzezuDataSender> instance();
    // A sender on the given queue; setup runs there before this returns.
    static std::shared_ptr<DuzezuDataSender> createOnQueue(platform::DispatchQueuePtr queue,
                                                           std::function<QString()> apiKeyProvider = {});
    // Tests: retires the shared sender (its uploads cancelled, late answers
    // ignored so it never writes the index again) and forgets it.
    static void resetSharedInstance();
    void retire();

    // "Data_<hash of the API key, unsigned>_118"; empty without a key.
    QString dataKey() const;
    void setup();
    void sendSessionsData(const QByteArray& data);
    std::optional<QString> storeData(const QByteArray& data);
    void removeStoredDataWithIdentifier(const QString& identifier);
    bool everSentReportSuccessfully() const;
    void sendData(const QByteArray& data, const QString& identifier);
    std::shared_ptr<DuzezuDataSenderIndex> dataIndex() const { return dataIndex_; }

    void requestSuccessful(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r) override;
    void requestDidFail(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r) override;
    void requestDidCancel(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r) override;
    void requestSuccessComplete(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r);

    void retransmitNotSentBlocks() override;
    void didCompleteAllTasks() override;

    DuzezuDataSender(platform::DispatchQueuePtr queue, std::function<QString()> apiKeyProvider);

private:
    std::function<QString()> apiKeyProvider_;
    std::shared_ptr<DuzezuDataSenderIndex> dataIndex_;
    bool retired_ = false;
};
