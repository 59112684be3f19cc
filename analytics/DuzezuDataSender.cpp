/*
 * Keeps every analytics payload as a file in the block directory until the server has taken it,
 * and drives its upload. A DuzezuDataSenderIndex maps a data key, derived from the API key, to an
 * oldest-first list of DuzezuDataSenderBlockInfo entries, and it is saved to its own file after
 * each change. DuzezuDataSender owns the index and works on one dispatch queue. sendSessionsData
 * files a block and then posts it, each HTTP callback hops back to that queue to remove the block
 * or leave it for later, and a successful upload or a reachable network retries the rest.
 * DuzezuDataSenderBase holds the running tasks and one platform background task while any upload
 * runs.
 */
#include "analytics/DuzezuDataSender.h"

#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuReportWriter.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>

namespace {

QString yesNo(bool b) { return b ? QStringLiteral("YES") : QStringLiteral("NO"); }

// An empty API key gives an empty data key, which storeData, the index setup and the index edits
// all treat as nothing to do. A changed API key or agent version normally yields a different key,
// and setupForCurrentDataKey then deletes the blocks filed under the old one.
QString dataKeyForApiKey(const QString& apiKey)
{
    if (apiKey.isEmpty())
        return QString();
    return QStringLiteral("Data_%1_%2").arg(DuzezuUtil::stableStringHash(apiKey)).arg(DuzezuReportWriter::AgentVersion);
}

// The API key inside a stored payload whose checksum holds; nothing for
// anything else.
std::optional<QString> payloadApiKey(const QByteArray& p)
{
    // The key's 2-byte length sits at byte 26, the sum of the fields before it. The smallest
    // payload accepted is 26 + 2 + 4 = 32 bytes, holding an empty key and the trailing checksum.
    constexpr qsizetype keyAt = 2 + 2 + 8 + 2 + 2 + 2 + 8;
    if (p.size() < keyAt + 2 + 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const uchar*>(p.constData());
    if (qFromBigEndian<quint16>(b) != DuzezuReportWriter::ProtocolVersion)
        return std::nullopt;
    // The last 4 bytes, read big-endian, must equal the checksum of everything before them.
    const quint32 crc = qFromBigEndian<quint32>(b + p.size() - 4);
    if (crc != DuzezuUtil::dataChecksum(p.left(p.size() - 4)))
        return std::nullopt;
    const quint16 n = qFromBigEndian<quint16>(b + keyAt);
    // The key must end before the checksum. For example, a length of 5 needs 26 + 2 + 5 = 33 <=
    // size - 4, so the payload must be at least 37 bytes.
    if (keyAt + 2 + n > p.size() - 4)
        return std::nullopt;
    return QString::fromUtf8(p.constData() + keyAt + 2, n);
}

bool looksLikeBlockName(const QString& name)
{
    // Only an upper-case UUID shape of hex digits and hyphens matches, so a name that passes can
    // never hold a path separator or "..".
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return re.match(name).hasMatch();
}

} // namespace

// Blocks ---------------------------------------------------------------------

QString DuzezuDataSenderBlockInfo::path() const { return DuzezuUtil::filePathDirectory() + QLatin1Char('/') + identifier; }

// Files the data under a fresh UUID name. A missing identifier or a failed write logs a console
// message and gives nullptr, and no index entry is made for it.
std::shared_ptr<DuzezuDataSenderBlockInfo> DuzezuDataSenderBlockInfo::initWithData(const QByteArray& data)
{
    auto b = std::make_shared<DuzezuDataSenderBlockInfo>();
    b->identifier = DuzezuUtil::generateCFUUID();
    if (b->identifier.isEmpty() || !b->setData(data)) {
        platform::consoleLog(QStringLiteral("Failed to create DuzezuDataSenderBlockInfo for data size %1").arg(data.size()));
        return nullptr;
    }
    return b;
}

// Reads the whole file back. It returns nothing when the file cannot be opened, which lets
// retransmitNotSentBlocks drop an entry whose file is gone.
std::optional<QByteArray> DuzezuDataSenderBlockInfo::data() const
{
    QFile f(path());
    const bool ok = f.open(QIODevice::ReadOnly);
    DZ_LOG3(QStringLiteral("Duzezu: restored data block with id [%1], success: %2").arg(identifier, yesNo(ok)));
    if (!ok)
        return std::nullopt;
    return f.readAll();
}

// Size and creation date are set only after the write succeeds, so a failed write leaves them
// unchanged.
bool DuzezuDataSenderBlockInfo::setData(const QByteArray& data)
{
    if (!platform::writeFileAtomically(path(), data)) {
        platform::consoleLog(QStringLiteral("Duzezu: Failed store block with id [%1]").arg(identifier));
        return false;
    }
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path());
    dataSize = uint32_t(data.size());
    creationDate = platform::Clock::shared().now();
    return true;
}

bool DuzezuDataSenderBlockInfo::deletePersistentData() const
{
    const bool ok = QFile::remove(path());
    DZ_LOG3(QStringLiteral("Duzezu: delete data block with id [%1], success: %2").arg(identifier, yesNo(ok)));
    return ok;
}

QString DuzezuDataSenderBlockInfo::description() const
{
    return QStringLiteral("Block [%1, %2]").arg(identifier, creationDate.toString(Qt::ISODateWithMs));
}

QCborValue DuzezuDataSenderBlockInfo::encode() const
{
    platform::KeyedEncoder e(QStringLiteral("DuzezuDataSenderBlockInfo"));
    e.encodeString(QStringLiteral("identifier"), identifier);
    e.encodeInt(QStringLiteral("dataSize"), dataSize);
    e.encodeDate(QStringLiteral("creationDate"), creationDate);
    return e.value();
}

// Each field falls back to an empty or zero value. dec.failed() and the identifier checks then
// decide whether the entry is kept.
std::shared_ptr<DuzezuDataSenderBlockInfo> DuzezuDataSenderBlockInfo::decode(const QCborValue& v)
{
    platform::KeyedDecoder dec(v);
    if (!dec.isObject())
        return nullptr;
    auto b = std::make_shared<DuzezuDataSenderBlockInfo>();
    b->identifier = dec.decodeString(QStringLiteral("identifier")).value_or(QString());
    b->dataSize = uint32_t(dec.decodeInt(QStringLiteral("dataSize")).value_or(0));
    b->creationDate = dec.decodeDate(QStringLiteral("creationDate")).value_or(QDateTime());
    // The identifier names a file: anything but a plain block name is refused.
    if (dec.failed() || b->identifier.isEmpty() || !looksLikeBlockName(b->identifier))
        return nullptr;
    return b;
}

// Index ----------------------------------------------------------------------

QString DuzezuDataSenderIndex::indexPath() { return DuzezuUtil::filePathDirectory() + QStringLiteral("/DuzezuSenderIndex.info"); }

// Starts from an empty index both when no file can be read and when the file holds something other
// than a sender index. The next saveState overwrites that file.
std::shared_ptr<DuzezuDataSenderIndex> DuzezuDataSenderIndex::instantiatedIndex()
{
    const auto v = DuzezuUtil::safeUnarchiveObjectWithFile(indexPath());
    if (v) {
        if (auto index = decode(*v)) {
            DZ_LOG3(QStringLiteral("DuzezuSender restored from index: %1").arg(index->indexMap.keys().join(QLatin1Char(','))));
            return index;
        }
        DZ_LOG1(QStringLiteral("Duzezu: sender index %1 is not an index; starting a new one").arg(indexPath()));
    }
    return std::make_shared<DuzezuDataSenderIndex>();
}

// Each data key maps to a CBOR array of its encoded blocks in list order, which keeps the
// oldest-first order across restarts.
QCborValue DuzezuDataSenderIndex::encode() const
{
    QCborMap map;
    for (auto it = indexMap.cbegin(); it != indexMap.cend(); ++it) {
        QCborArray blocks;
        for (const auto& b : it.value())
            blocks.append(b->encode());
        map.insert(it.key(), blocks);
    }
    platform::KeyedEncoder e(QStringLiteral("DuzezuDataSenderIndex"));
    e.encodeObject(QStringLiteral("index"), map);
    e.encodeBool(QStringLiteral("DuzezuSentReportSuccessfulKey"), sentReportSuccessfully);
    return e.value();
}

std::shared_ptr<DuzezuDataSenderIndex> DuzezuDataSenderIndex::decode(const QCborValue& v)
{
    platform::KeyedDecoder dec(v);
    // The class name must match, so an archive of another kind is never read as an index.
    if (!dec.isObject() || dec.className() != QLatin1String("DuzezuDataSenderIndex"))
        return nullptr;
    auto index = std::make_shared<DuzezuDataSenderIndex>();
    index->sentReportSuccessfully = dec.decodeBool(QStringLiteral("DuzezuSentReportSuccessfulKey")).value_or(false);
    const QCborMap map = dec.decodeObject(QStringLiteral("index")).toMap();
    // An unreadable block entry is left out rather than failing the whole index; only a count of
    // such entries is logged.
    int skipped = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        Blocks blocks;
        for (const QCborValue& b : it.value().toArray()) {
            if (auto block = DuzezuDataSenderBlockInfo::decode(b))
                blocks.append(block);
            else
                ++skipped;
        }
        index->indexMap.insert(it.key().toString(), blocks);
    }
    if (skipped)
        DZ_LOG1(QStringLiteral("Duzezu: %1 unreadable block entries left out of the sender index").arg(skipped));
    return index;
}

// Failures are logged and returned, never thrown. addBlockInfo and the remove paths ignore the
// result, so the in-memory index can run ahead of the file until a later save succeeds.
bool DuzezuDataSenderIndex::saveState() const
{
    const QString path = indexPath();
    QString error;
    if (!platform::KeyedArchive::writeFile(path, encode(), &error)) {
        DZ_LOG1(QStringLiteral("Duzezu: could not save the sender index: %1").arg(error));
        return false;
    }
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
    return true;
}

// Appends, so each key's list stays oldest first. The index is saved at once, after initWithData
// has already written the block's file.
void DuzezuDataSenderIndex::addBlockInfo(const std::shared_ptr<DuzezuDataSenderBlockInfo>& block, const QString& dataKey)
{
    if (!block || dataKey.isEmpty())
        return;
    indexMap[dataKey].append(block);
    saveState();
}

// Deletes the file and entry of the first match only. The index is saved even when nothing
// matched.
void DuzezuDataSenderIndex::removeBlockInfoWithIdentifier(const QString& identifier, const QString& dataKey)
{
    if (identifier.isEmpty() || dataKey.isEmpty())
        return;
    auto it = indexMap.find(dataKey);
    if (it == indexMap.end())
        return;
    for (qsizetype i = 0; i < it->size(); ++i) {
        if (it->at(i)->identifier == identifier) {
            it->at(i)->deletePersistentData();
            it->removeAt(i);
            break;
        }
    }
    saveState();
}

// Drops every other key's blocks together with their files, reconciles this key's entries with the
// directory, and saves only when something changed. discardOutdatedBlocksForDataKey saves by
// itself when it trims, so saveState runs here only when it did not.
void DuzezuDataSenderIndex::setupForCurrentDataKey(const QString& dataKey)
{
    if (dataKey.isEmpty())
        return;
    bool removed = false;
    for (auto it = indexMap.begin(); it != indexMap.end();) {
        if (it.key() == dataKey) {
            ++it;
            continue;
        }
        for (const auto& b : it.value())
            b->deletePersistentData();
        it = indexMap.erase(it);
        removed = true;
    }
    // The list holds the same pointers, so the comparison below differs only when reconcileFiles
    // removed or adopted an entry.
    const Blocks before = indexMap.value(dataKey);
    reconcileFiles(dataKey);
    const bool changed = removed || indexMap.value(dataKey) != before;
    if (changed && !discardOutdatedBlocksForDataKey(dataKey))
        saveState();
}

void DuzezuDataSenderIndex::reconcileFiles(const QString& dataKey)
{
    const QString dir = DuzezuUtil::filePathDirectory();
    // Entries whose file is gone can never be sent.
    Blocks& blocks = indexMap[dataKey];
    QSet<QString> known;
    for (qsizetype i = 0; i < blocks.size();) {
        if (!QFileInfo::exists(blocks[i]->path())) {
            DZ_LOG1(QStringLiteral("Duzezu: block [%1] has no file; dropped from the index").arg(blocks[i]->identifier));
            blocks.removeAt(i);
        } else {
            known.insert(blocks[i]->identifier);
            ++i;
        }
    }
    // Files no entry names (an index lost or written before its block):
    // a sound payload of this key is taken back in, anything else removed.
    Blocks adopted;
    // QDir::Time lists the newest files first; Reversed turns that into oldest first.
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& fi : files) {
        const QString name = fi.fileName();
        if (!looksLikeBlockName(name) || known.contains(name))
            continue;
        QFile f(fi.absoluteFilePath());
        // A file that cannot be opened reads as empty, fails payloadApiKey and is removed.
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const auto key = payloadApiKey(bytes);
        // A block-named file whose payload belongs to another data key also fails this test and is
        // removed, because known holds only this key's identifiers.
        if (key && dataKeyForApiKey(*key) == dataKey) {
            auto b = std::make_shared<DuzezuDataSenderBlockInfo>();
            b->identifier = name;
            b->dataSize = uint32_t(bytes.size());
            // The file's modification time becomes the creation date, which places the block among
            // the indexed ones when sorted.
            b->creationDate = fi.lastModified();
            adopted.append(b);
            DZ_LOG1(QStringLiteral("Duzezu: unindexed block [%1] taken back into the index").arg(name));
        } else {
            QFile::remove(fi.absoluteFilePath());
            DZ_LOG1(QStringLiteral("Duzezu: unindexed file [%1] removed").arg(name));
        }
    }
    if (!adopted.isEmpty()) {
        // Oldest first, as if they had been filed in order.
        blocks = adopted + blocks;
        // stable_sort keeps an adopted block ahead of an indexed one that has the same date.
        std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
            return a->creationDate < b->creationDate;
        });
    }
}

// Keeps only the newest MaxBlocksPerKey entries by deleting from the front. For example, a list of
// MaxBlocksPerKey + 3 entries loses its three oldest blocks, files included. Returns true only
// when it trimmed and saved.
bool DuzezuDataSenderIndex::discardOutdatedBlocksForDataKey(const QString& dataKey)
{
    if (dataKey.isEmpty())
        return false;
    auto it = indexMap.find(dataKey);
    if (it == indexMap.end() || it->size() <= MaxBlocksPerKey)
        return false;
    const qsizetype drop = it->size() - MaxBlocksPerKey;
    for (qsizetype i = 0; i < drop; ++i) {
        DZ_LOG3(QStringLiteral("Duzezu: discard outdated block id [%1]").arg(it->at(i)->identifier));
        it->at(i)->deletePersistentData();
    }
    it->remove(0, drop);
    saveState();
    return true;
}

// Returns a copy, so a caller may remove entries from the index while looping over the result.
DuzezuDataSenderIndex::Blocks DuzezuDataSenderIndex::notSentBlocksForDataKey(const QString& dataKey) const
{
    return indexMap.value(dataKey);
}

// Base -----------------------------------------------------------------------

DuzezuDataSenderBase::DuzezuDataSenderBase(platform::DispatchQueuePtr queue)
    : queue_(std::move(queue)),
      backgroundTask_(std::make_shared<std::atomic<platform::Application::BackgroundTaskIdentifier>>(
          platform::Application::InvalidBackgroundTask))
{
}

// Notifications are stopped first so none reaches a sender being destroyed; then uploads are
// cancelled and the background task is released.
DuzezuDataSenderBase::~DuzezuDataSenderBase()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    cancelTasks();
    stopBackgroundTasksTracking();
}

void DuzezuDataSenderBase::initialize()
{
    // The observer holds only a weak pointer, so a notification that arrives after the sender is
    // gone does nothing. shared_from_this requires that a shared_ptr already owns the object when
    // this runs.
    std::weak_ptr<DuzezuDataSenderBase> weak = shared_from_this();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kDuzezuNetworkStatusChangedNotification, [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->networkStatusChanged();
        });
}

// The first running task takes the background task; later tasks find it already held.
void DuzezuDataSenderBase::registerNewTask(const std::shared_ptr<DuzezuHttpAsyncTask>& task)
{
    startBackgroundTaskTrackingIfNeeded();
    runningTasks_.append(task);
}

// A successful upload retries the other unsent blocks. When the last task leaves, outdated blocks
// are trimmed and the background task is released.
void DuzezuDataSenderBase::unregisterTask(const std::shared_ptr<DuzezuHttpAsyncTask>& task, bool completedSuccessfully)
{
    if (!task)
        return;
    runningTasks_.removeOne(task);
    if (completedSuccessfully)
        performRetransmitNotSentBlocks();
    if (runningTasks_.isEmpty()) {
        didCompleteAllTasks();
        stopBackgroundTasksTracking();
    }
}

void DuzezuDataSenderBase::cancelTasks()
{
    // The list is copied and emptied before any task is cancelled, so it is not changed while it
    // is being walked.
    const auto tasks = runningTasks_;
    runningTasks_.clear();
    for (const auto& t : tasks)
        t->cancelTask();
}

void DuzezuDataSenderBase::startBackgroundTaskTrackingIfNeeded()
{
    // The flag flips at once on the calling thread, while the actual begin happens later on main.
    // Nothing is begun without a QCoreApplication instance.
    if (holdsBackgroundTask_ || !QCoreApplication::instance())
        return;
    holdsBackgroundTask_ = true;
    DZ_LOG2(QStringLiteral("Duzezu: start background task"));
    // Background tasks belong to the main thread; begin and end are queued
    // there in order.
    auto slot = backgroundTask_;
    // The slot is a shared_ptr captured by value, so the queued call can still store the
    // identifier if the sender is destroyed first.
    platform::DispatchQueue::main().async([slot] {
        slot->store(platform::Application::shared().beginBackgroundTask(
            [] { DZ_LOG2(QStringLiteral("Duzezu: expiration handler reached")); }));
    });
}

void DuzezuDataSenderBase::stopBackgroundTasksTracking()
{
    if (!holdsBackgroundTask_)
        return;
    holdsBackgroundTask_ = false;
    DZ_LOG2(QStringLiteral("Duzezu: stop background task"));
    auto slot = backgroundTask_;
    platform::DispatchQueue::main().async([slot] {
        // exchange takes the identifier and leaves the invalid value in its place. The task is
        // therefore ended at most once, and a begin that never stored an identifier ends nothing.
        const auto id = slot->exchange(platform::Application::InvalidBackgroundTask);
        if (id != platform::Application::InvalidBackgroundTask)
            platform::Application::shared().endBackgroundTask(id);
    });
}

void DuzezuDataSenderBase::networkStatusChanged()
{
    // Only a change to reachable triggers work; losing the network leaves the blocks filed for a
    // later try.
    const bool reachable = DuzezuNetworkUtil::isNetworkReachable();
    DZ_LOG2(QStringLiteral("DuzezuSession: networkStatusChanged to %1 reachable").arg(reachable ? QString() : QStringLiteral("not")));
    if (!reachable)
        return;
    std::weak_ptr<DuzezuDataSenderBase> weak = shared_from_this();
    // The retry runs on the sender's queue, where the index and the task list are used. It is
    // skipped if the sender has been released by then.
    queue_->async([weak] {
        if (auto self = weak.lock())
            self->performRetransmitNotSentBlocks();
    });
}

void DuzezuDataSenderBase::performRetransmitNotSentBlocks()
{
    // No upload starts while the application is in the background; blocks stay filed until a later
    // trigger.
    if (platform::Application::shared().state() == platform::Application::State::Background) {
        DZ_LOG2(QStringLiteral("Duzezu: application is in background, skipping sending data."));
        return;
    }
    retransmitNotSentBlocks();
}

// Sender ---------------------------------------------------------------------

namespace {
QMutex g_senderMutex;
std::shared_ptr<DuzezuDataSender> g_sender;
} // namespace

DuzezuDataSender::DuzezuDataSender(platform::DispatchQueuePtr queue, std::function<QString()> apiKeyProvider)
    : DuzezuDataSenderBase(std::move(queue)), apiKeyProvider_(std::move(apiKeyProvider))
{
    // Without a provider, the key comes from the shared global storage.
    if (!apiKeyProvider_)
        apiKeyProvider_ = [] { return DuzezuGlobalVariableStorage::sharedInstance().apiKey(); };
}

std::shared_ptr<DuzezuDataSender> DuzezuDataSender::createOnQueue(platform::DispatchQueuePtr queue,
                                                                  std::function<QString()> apiKeyProvider)
{
    auto sender = std::make_shared<DuzezuDataSender>(queue, std::move(apiKeyProvider));
    sender->initialize();
    // The index is loaded and set up on the sender's own queue. When the caller is already on that
    // queue, the work runs inline instead of being synced onto it.
    auto init = [sender] {
        sender->dataIndex_ = DuzezuDataSenderIndex::instantiatedIndex();
        sender->setup();
    };
    if (queue->isCurrent())
        init();
    else
        queue->sync(init);
    return sender;
}

std::shared_ptr<DuzezuDataSender> DuzezuDataSender::instance()
{
    QMutexLocker l(&g_senderMutex);
    if (!g_sender) {
        platform::DispatchQueuePtr queue;
        // A call from a non-main dispatch queue makes that queue the sender's. A call from main,
        // or from no queue, gets a new serial queue.
        if (platform::DispatchQueue* cur = platform::DispatchQueue::current())
            queue = cur->weak_from_this().lock();
        if (!queue || queue.get() == &platform::DispatchQueue::main())
            queue = platform::DispatchQueue::createSerial(QStringLiteral("com.Duzezu.Analytics.Sender"));
        g_sender = createOnQueue(queue);
    }
    return g_sender;
}

void DuzezuDataSender::resetSharedInstance()
{
    // The shared pointer is taken out under the lock and retired outside it, on the sender's own
    // queue. retire therefore runs in order with that queue's work, and work queued there that
    // calls instance() is not held up by the lock.
    std::shared_ptr<DuzezuDataSender> old;
    {
        QMutexLocker l(&g_senderMutex);
        old.swap(g_sender);
    }
    if (old)
        old->queue()->sync([old] { old->retire(); });
}

void DuzezuDataSender::retire()
{
    // sendSessionsData, retransmission and the HTTP callbacks all check retired_ and then do
    // nothing.
    retired_ = true;
    cancelTasks();
    stopBackgroundTasksTracking();
}

// Recomputed from the provider on each use, so a changed API key files new blocks under a new key.
QString DuzezuDataSender::dataKey() const { return dataKeyForApiKey(apiKeyProvider_()); }

void DuzezuDataSender::setup()
{
    dataIndex_->setupForCurrentDataKey(dataKey());
    retransmitNotSentBlocks();
}

// The block is filed before it is sent, so an upload that fails or never starts leaves it on disk
// for retransmitNotSentBlocks.
void DuzezuDataSender::sendSessionsData(const QByteArray& data)
{
    if (retired_)
        return;
    const auto identifier = storeData(data);
    if (identifier && hasOngoingTasksWindow())
        sendData(data, *identifier);
}

std::optional<QString> DuzezuDataSender::storeData(const QByteArray& data)
{
    // Must run off the main thread, since it writes both the block file and the index.
    DuzezuUtil::assertThreadIsNotMain();
    const QString key = dataKey();
    if (key.isEmpty())
        return std::nullopt;
    auto block = DuzezuDataSenderBlockInfo::initWithData(data);
    if (!block)
        return std::nullopt;
    dataIndex_->addBlockInfo(block, key);
    return block->identifier;
}

void DuzezuDataSender::removeStoredDataWithIdentifier(const QString& identifier)
{
    dataIndex_->removeBlockInfoWithIdentifier(identifier, dataKey());
}

bool DuzezuDataSender::everSentReportSuccessfully() const { return dataIndex_->sentReportSuccessfully; }

// The block's identifier becomes the task's tag. The callbacks use the tag to find the block to
// remove, and retransmission uses it to skip blocks already uploading.
void DuzezuDataSender::sendData(const QByteArray& data, const QString& identifier)
{
    if (data.isEmpty()) {
        DZ_LOG3(QStringLiteral("DuzezuDataSender: attempt to send zero size data"));
        return;
    }
    auto self = std::static_pointer_cast<DuzezuDataSender>(shared_from_this());
    auto task = DuzezuHttpAsyncTask::sendMethod(QStringLiteral("POST"), QUrl(DuzezuNetworkUtil::serverURL()), data,
                                                {{QStringLiteral("content-type"), QStringLiteral("application/octet-stream")}},
                                                self, false);
    task->setTag(identifier);
    registerNewTask(task);
    task->startInRunLoop();
}

// Each HTTP callback only posts its work to the sender's queue, keeping self alive until the job
// runs. The index and the task list are therefore touched only there.
void DuzezuDataSender::requestSuccessful(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r)
{
    auto self = std::static_pointer_cast<DuzezuDataSender>(shared_from_this());
    queue()->async([self, task, r] { self->requestSuccessComplete(task, r); });
}

void DuzezuDataSender::requestSuccessComplete(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r)
{
    if (retired_)
        return;
    DZ_LOG2(QStringLiteral("DuzezuSession: async http response code: %1, id [%2]").arg(r.statusCode).arg(task->tag()));
    if (!r.isSuccess())
        DZ_LOG2(QStringLiteral("DuzezuSession: Could not connect to server."));
    // The flag lives in the index and is written by the next saveState, which
    // removeStoredDataWithIdentifier performs even when no entry matched.
    dataIndex_->sentReportSuccessfully = true;
    removeStoredDataWithIdentifier(task->tag());
    unregisterTask(task, true);
    // The vendor identifier is stored only when it differs from the stored one.
    const auto current = DuzezuUtil::getIdentifierForVendor();
    if (current && DuzezuUtil::getStoredIdentifierForVendor() != current)
        DuzezuUtil::storeIdentifierForVendor(*current);
}

void DuzezuDataSender::requestDidFail(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse& r)
{
    auto self = std::static_pointer_cast<DuzezuDataSender>(shared_from_this());
    queue()->async([self, task, r] {
        DZ_LOG2(QStringLiteral("DuzezuSession: Could not connect to server: %1")
                    .arg(r.error ? r.error->description() : QStringLiteral("status %1").arg(r.statusCode)));
        // The block stays filed, and passing false means this failure triggers no retransmission.
        if (!self->retired_)
            self->unregisterTask(task, false);
    });
}

void DuzezuDataSender::requestDidCancel(const std::shared_ptr<DuzezuHttpAsyncTask>& task, const DuzezuHTTPResponse&)
{
    auto self = std::static_pointer_cast<DuzezuDataSender>(shared_from_this());
    queue()->async([self, task] {
        if (!self->retired_)
            self->unregisterTask(task, false);
    });
}

void DuzezuDataSender::retransmitNotSentBlocks()
{
    if (retired_ || !hasOngoingTasksWindow())
        return;
    // Collects the tags of running uploads so that no block is posted twice at once.
    QSet<QString> running;
    for (const auto& t : runningTasks_) {
        const QString tag = t->tag();
        if (!tag.isEmpty())
            running.insert(tag);
    }
    const QString key = dataKey();
    for (const auto& block : dataIndex_->notSentBlocksForDataKey(key)) {
        if (running.contains(block->identifier))
            continue;
        if (!hasOngoingTasksWindow())
            break;
        const auto data = block->data();
        if (!data || data->isEmpty()) {
            // Its file is gone or empty: nothing can ever be sent for it.
            DZ_LOG1(QStringLiteral("Duzezu: block [%1] has no data; dropped").arg(block->identifier));
            // Removing the entry here is fine, because the loop walks a copy of the list.
            dataIndex_->removeBlockInfoWithIdentifier(block->identifier, key);
            continue;
        }
        sendData(*data, block->identifier);
    }
}

// Runs only once the running-task list is empty, so trimming never deletes the file of a block
// that is still being posted.
void DuzezuDataSender::didCompleteAllTasks() { dataIndex_->discardOutdatedBlocksForDataKey(dataKey()); }
