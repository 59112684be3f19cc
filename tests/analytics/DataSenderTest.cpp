/*
 * Exercises DuzezuDataSender against a loopback SessionServer. Payloads become block files named
 * by identifier and listed in an index; they are uploaded with POST, and a block whose upload
 * fails is kept for a later start. Every call into the sender goes through its serial queue with
 * sync or syncValue, so the test thread never touches sender state while an upload task does.
 * start() retires any previous sender, which mimics a process restart over the same data
 * directory. The cases cover several kinds of failure, reachability changes, the cap on concurrent
 * uploads, the cap on kept blocks, write failures and a damaged or stale index.
 */
#include "AnalyticsFixture.h"

#include "analytics/DuzezuDataSender.h"
#include "analytics/DuzezuReportWriter.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NetworkReachability.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCborArray>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using testsupport::waitUntil;

namespace {

const QString kKey = QStringLiteral("sender-test-key");

class DataSenderTest : public AnalyticsTest {
protected:
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        // The sender runs on its own serial queue, and every helper below reaches the sender
        // through it.
        queue = platform::DispatchQueue::createSerial(QStringLiteral("com.Duzezu.Analytics.Session"));
        DuzezuNetworkUtil::setServerURL(server.sessionURL());
    }
    void TearDown() override
    {
        // The sender is retired on its queue before its last reference is dropped.
        if (sender)
            queue->sync([this] { sender->retire(); });
        sender.reset();
        // What the retired sender queued for the main loop runs before the
        // application object goes.
        testsupport::waitUntilQuiet();
        // The reachability test registers an observer keyed on this fixture. Removing it stops
        // that lambda, which captures test locals, from firing after the test ends.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::Application::resetSharedInstance();
        AnalyticsTest::TearDown();
    }

    std::shared_ptr<DuzezuDataSender> start(const QString& key = kKey)
    {
        // A second start() models a new process: the old sender is retired first, so the old and
        // new senders do not run at the same time.
        if (sender)
            queue->sync([this] { sender->retire(); });
        // The key is captured by value, so the provider returns the same key for the whole life of
        // this sender.
        sender = DuzezuDataSender::createOnQueue(queue, [key] { return key; });
        return sender;
    }
    // A real payload of a session under the key.
    QByteArray payload(const QString& key = kKey, const QString& version = QStringLiteral("1.0"))
    {
        DuzezuSessionFields s;
        s.apiKey = key;
        s.appVersion = version;
        s.startTime = clock.now();
        // Built by the real report writer, so the server receives the bytes the app would send.
        // Passing different versions gives different bodies.
        return DuzezuReportWriter::dataForSessions(s, {}, {});
    }
    int indexed()
    {
        // Counts the blocks the index still lists as not sent for the current key. Zero, together
        // with settled(), means every upload has finished and removed its entry.
        return queue->syncValue([this] { return int(sender->dataIndex()->notSentBlocksForDataKey(sender->dataKey()).size()); });
    }
    QStringList indexedIds()
    {
        return queue->syncValue([this] {
            QStringList ids;
            for (const auto& b : sender->dataIndex()->notSentBlocksForDataKey(sender->dataKey()))
                ids << b->identifier;
            return ids;
        });
    }
    int running()
    {
        return queue->syncValue([this] { return sender->runningTaskCount(); });
    }
    static QStringList blockFiles()
    {
        // Only names made of 36 upper-case hex digits and dashes count as blocks, so the index
        // file and any other files in the directory are ignored.
        static const QRegularExpression re(QStringLiteral("^[0-9A-F-]{36}$"));
        return QDir(DuzezuUtil::filePathDirectory()).entryList(QDir::Files).filter(re);
    }
    void send(const QByteArray& p)
    {
        queue->sync([&] { sender->sendSessionsData(p); });
    }
    QString store(const QByteArray& p)
    {
        // An empty string means storeData returned no identifier; the write-failure test relies on
        // this.
        return queue->syncValue([&] { return sender->storeData(p).value_or(QString()); });
    }
    // Used with waitUntil, because uploads finish asynchronously after send() has returned.
    bool settled() { return running() == 0; }
    // The process ends: the sender stops and never writes again.
    void stop()
    {
        queue->sync([this] { sender->retire(); });
        sender.reset();
    }

    SessionServer server;
    platform::DispatchQueuePtr queue;
    std::shared_ptr<DuzezuDataSender> sender;
};

TEST_F(DataSenderTest, SuccessfulUploadDeletesTheBlockAndIsRemembered)
{
    start();
    EXPECT_FALSE(queue->syncValue([this] { return sender->everSentReportSuccessfully(); }));
    const QByteArray p = payload();
    send(p);
    // Success is the two conditions together: the index entry is gone and no task is still
    // finishing.
    ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
    EXPECT_TRUE(blockFiles().isEmpty());

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(QByteArray::fromStdString(reqs[0].body), p);
    // The header goes out exactly as named, in lower case.
    bool lowerCaseName = false;
    for (const auto& [name, value] : reqs[0].headers)
        if (name == "content-type" && value == "application/octet-stream")
            lowerCaseName = true;
    EXPECT_TRUE(lowerCaseName);
    EXPECT_EQ(reqs[0].headers.count("Cookie"), 0u);

    EXPECT_TRUE(queue->syncValue([this] { return sender->everSentReportSuccessfully(); }));
    // The flag and the stored vendor identifier outlive the process.
    start();
    EXPECT_TRUE(queue->syncValue([this] { return sender->everSentReportSuccessfully(); }));
    EXPECT_EQ(DuzezuUtil::getStoredIdentifierForVendor(), system.vendorID);
}

struct FailureCase {
    const char* name;
    std::function<void(DataSenderTest*, SessionServer&)> arrange;
};

TEST_F(DataSenderTest, FailedUploadsKeepTheBlockAndGoOutAtTheNextStart)
{
    // Each case breaks the upload in a different way. The server and fixture are shared across
    // cases, so each iteration makes the server healthy again before the next case.
    const std::vector<FailureCase> cases{
        {"status 500", [](DataSenderTest*, SessionServer& s) { s.status = 500; }},
        {"time-out",
         [](DataSenderTest*, SessionServer& s) {
             // The timeout is shortened here, and the 2500 ms delay set below outlasts it.
             platform::Config::setOverride(QStringLiteral("analytics_timeout"), QStringLiteral("1"));
             s.delayMs = 2500;
         }},
        {"connection refused",
         [](DataSenderTest*, SessionServer&) { DuzezuNetworkUtil::setServerURL(QStringLiteral("http://127.0.0.1:1/sess.do")); }},
        {"redirect to GET", [](DataSenderTest*, SessionServer& s) {
             // A redirect to another path has to count as a failed upload, so the block must stay.
             s.setHandler([](const httplib::Request&, httplib::Response& res) {
                 res.status = 302;
                 res.set_header("Location", "/elsewhere");
             });
         }},
        {"answer past the body limit", [](DataSenderTest*, SessionServer& s) {
             // The reply is 1 << 20 = 1048576 bytes, sixteen times the 65536-byte limit set here,
             // so the upload fails however the body would have been read.
             platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("65536"));
             s.setHandler([](const httplib::Request&, httplib::Response& res) {
                 res.set_content(std::string(1 << 20, 'x'), "text/plain");
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(this, server);
        start();
        send(payload());
        // Only settled() is awaited, because a failed upload keeps its block and indexed() never
        // drops to zero.
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_EQ(indexed(), 1);
        EXPECT_EQ(blockFiles().size(), 1);
        // The network utility records the failure; the healthy run below must clear it again.
        EXPECT_TRUE(DuzezuNetworkUtil::lastNetworkOperationError().has_value());

        // Healthy again: the next start sends the kept block.
        server.status = 200;
        server.delayMs = 0;
        // nullptr brings back the default status reply.
        server.setHandler(nullptr);
        platform::Config::clearOverrides();
        DuzezuNetworkUtil::setServerURL(server.sessionURL());
        // The new sender sends the kept block when it starts, with no new send() call.
        start();
        ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
        EXPECT_TRUE(blockFiles().isEmpty());
        EXPECT_FALSE(DuzezuNetworkUtil::lastNetworkOperationError().has_value());
    }
}

TEST_F(DataSenderTest, NetworkChangeRetransmitsKeptBlocksButNotInTheBackground)
{
    platform::FakeNetworkReachabilitySource source;
    // A fake source lets the test choose the reachability flags. It is a local, so it is detached
    // at the end of the test.
    platform::NetworkReachability::setSource(&source);
    DuzezuNetworkUtil::setNetworkInformationAvailableForTesting(true);
    DuzezuNetworkUtil::initNetworkReachability();
    EXPECT_FALSE(DuzezuNetworkUtil::isNetworkReachable()); // the fake starts with no flags

    // The first upload fails, which keeps one block for the network change to retransmit.
    server.status = 500;
    start();
    send(payload());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_EQ(indexed(), 1);
    server.status = 200;

    // Observers hear a post in the order they came: once this one has, the
    // sender has had its say.
    std::atomic<int> statusPosts{0};
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kDuzezuNetworkStatusChangedNotification, [&](const platform::Notification&) { ++statusPosts; });

    // In the background a change sends nothing.
    platform::Application::shared().launch();
    platform::Application::shared().enterBackground();
    source.setFlags(DuzezuReachabilityFlags::Reachable);
    ASSERT_TRUE(waitUntil([&] { return statusPosts.load() == 1; }));
    EXPECT_TRUE(DuzezuNetworkUtil::isNetworkReachable());
    // With only Reachable set the status reads 2; after IsWWAN is added below it reads 3.
    EXPECT_EQ(DuzezuNetworkUtil::networkStatus(), 2);
    queue->sync([] {}); // what the sender queued has run
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_TRUE(settled());
    EXPECT_EQ(indexed(), 1);
    // There is still only the one failed request: the change while in the background sent nothing.
    EXPECT_EQ(server.requestCount(), 1u);

    platform::Application::shared().enterForeground();
    source.setFlags(DuzezuReachabilityFlags::Reachable | DuzezuReachabilityFlags::IsWWAN);
    // Back in the foreground, the next change retransmits the kept block.
    EXPECT_TRUE(waitUntil([] { return DuzezuNetworkUtil::networkStatus() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
    EXPECT_EQ(server.requestCount(), 2u);
    platform::NetworkReachability::setSource(nullptr);
}

TEST_F(DataSenderTest, AtMostNineUploadsRunAndTheRestFollowSuccesses)
{
    // Every answer blocks on the gate, so uploads pile up as running tasks until the gate opens.
    testsupport::Gate answers;
    server.setHandler([&](const httplib::Request&, httplib::Response& res) {
        answers.wait();
        res.status = 200;
    });
    start();
    for (int i = 0; i < 12; ++i)
        send(payload(kKey, QString::number(i)));
    // send() returns before any upload finishes. After 12 sends against a cap of MaxTasks, all 12
    // blocks are indexed and 12 − MaxTasks of them are waiting.
    EXPECT_EQ(indexed(), 12);
    EXPECT_EQ(running(), DuzezuDataSenderBase::MaxTasks);

    // A retransmission while they run sends no block twice.
    queue->sync([this] { sender->retransmitNotSentBlocks(); });
    // Blocks already in flight are skipped, so the running count stays at the cap.
    EXPECT_EQ(running(), DuzezuDataSenderBase::MaxTasks);

    answers.open();
    ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
    // There are exactly 12 requests with 12 different bodies, so each block went out once; the
    // waiting blocks went out after earlier uploads succeeded.
    EXPECT_EQ(server.requestCount(), 12u);
    QSet<QByteArray> bodies;
    for (const auto& r : server.requests())
        bodies.insert(QByteArray::fromStdString(r.body));
    EXPECT_EQ(bodies.size(), 12);
}

TEST_F(DataSenderTest, KeepsTheNewestFiftyBlocksWhenTheLastUploadEnds)
{
    // Connections to port 1 are refused, so every upload fails and blocks accumulate.
    DuzezuNetworkUtil::setServerURL(QStringLiteral("http://127.0.0.1:1/sess.do"));
    start();
    QStringList ids;
    // 51 blocks, one more than MaxBlocksPerKey. store() files them without sending anything.
    for (int i = 0; i < 51; ++i)
        ids << store(payload(kKey, QString::number(i)));
    ASSERT_EQ(indexed(), 51);
    const QByteArray last = payload(kKey, QStringLiteral("50"));
    // Sending the last block starts an upload, and when that upload ends the index is trimmed.
    queue->sync([&] { sender->sendData(last, ids.last()); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const QStringList kept = indexedIds();
    EXPECT_EQ(kept.size(), DuzezuDataSenderIndex::MaxBlocksPerKey);
    EXPECT_FALSE(kept.contains(ids.first()));
    // ids.mid(1) is blocks 1 to 50 in order. The oldest block, block 0, is the one dropped, and
    // its file goes with it.
    EXPECT_EQ(kept, ids.mid(1));
    EXPECT_FALSE(blockFiles().contains(ids.first()));
    EXPECT_EQ(blockFiles().size(), 50);
}

TEST_F(DataSenderTest, APayloadThatCannotBeWrittenLeavesTheIndexAndBlocksAsTheyWere)
{
    start();
    const QString kept = store(payload());
    ASSERT_FALSE(kept.isEmpty());
    const QString indexFile = DuzezuUtil::filePathDirectory() + QStringLiteral("/DuzezuSenderIndex.info");
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The index bytes before the failed write, to show afterwards that the index was not
    // rewritten.
    const QByteArray indexBefore = bytesOf(indexFile);
    ASSERT_FALSE(indexBefore.isEmpty());

    QString filed;
    {
        // Scoped so that only the second store() runs under the limit of 0.
        testsupport::FileSizeLimit diskFull(0);
        filed = store(payload());
    }
    EXPECT_TRUE(filed.isEmpty()) << "a block that cannot be written is not filed";
    EXPECT_EQ(bytesOf(indexFile), indexBefore);
    EXPECT_EQ(blockFiles(), QStringList{kept});

    // A restart still finds only the first block, so nothing was indexed for the write that
    // failed.
    start();
    EXPECT_EQ(indexedIds(), QStringList{kept});
}

TEST_F(DataSenderTest, TheIndexSurvivesARestart)
{
    DuzezuNetworkUtil::setServerURL(QStringLiteral("http://127.0.0.1:1/sess.do"));
    start();
    const QStringList ids{store(payload()), store(payload()), store(payload())};
    // stop() retires the sender and drops it; start() then builds a new sender from what is on
    // disk.
    stop();
    start();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The identifiers come back in the order they were stored.
    EXPECT_EQ(indexedIds(), ids);

    DuzezuNetworkUtil::setServerURL(server.sessionURL());
    // The third start runs against the working server and sends all three blocks.
    start();
    ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(DataSenderTest, ABrokenIndexLosesNoBlockAndStrayFilesAreCleanedUp)
{
    struct Damage {
        const char* name;
        std::function<void(const QString& path)> apply;
    };
    // Each damage case first stores two blocks while uploads are failing, then damages the index
    // file that stop() left behind.
    const std::vector<Damage> damages{
        {"truncated",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.resize(f.size() / 2);
         }},
        {"garbage",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("\xff\x00 not an index", 16);
         }},
        {"empty",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         }},
        {"wrong type", [](const QString& path) {
             // A well-formed archive whose content is of the wrong type.
             ASSERT_TRUE(platform::KeyedArchive::writeFile(path, QCborArray{1, 2, 3}));
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        DuzezuNetworkUtil::setServerURL(QStringLiteral("http://127.0.0.1:1/sess.do"));
        start();
        store(payload());
        store(payload());
        stop();
        d.apply(DuzezuDataSenderIndex::indexPath());
        // A stray file that is no payload, and one of another app key.
        const QString dir = DuzezuUtil::filePathDirectory();
        // Both names match the blockFiles() pattern, so the final empty check shows they were
        // deleted and not just skipped.
        QFile stray(dir + QStringLiteral("/01234567-89AB-CDEF-0123-456789ABCDEF"));
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("junk");
        stray.close();
        QFile other(dir + QStringLiteral("/FEDCBA98-7654-3210-FEDC-BA9876543210"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(payload(QStringLiteral("another key")));
        other.close();

        DuzezuNetworkUtil::setServerURL(server.sessionURL());
        server.clearRequests();
        start();
        // Both real blocks are taken back and sent; the strays are gone.
        ASSERT_TRUE(waitUntil([&] { return indexed() == 0 && settled(); }));
        // Exactly two requests: only the two real blocks of this key are recovered and sent.
        EXPECT_EQ(server.requestCount(), 2u);
        EXPECT_TRUE(blockFiles().isEmpty());
    }
}

TEST_F(DataSenderTest, EntriesWithoutFilesAreDroppedAndOldKeysPurged)
{
    DuzezuNetworkUtil::setServerURL(QStringLiteral("http://127.0.0.1:1/sess.do"));
    // One block is stored under the old key, then two under the current key.
    start(QStringLiteral("old key"));
    store(payload(QStringLiteral("old key")));
    start();
    const QString gone = store(payload());
    const QString kept = store(payload());
    // Deleting one block file leaves an index entry with no file behind it.
    QFile::remove(DuzezuUtil::filePathDirectory() + QLatin1Char('/') + gone);
    stop();

    start();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(indexedIds(), QStringList{kept});
    EXPECT_EQ(blockFiles(), QStringList{kept});
    // After the restart the index holds a single key, because the old key's entry was purged along
    // with its file.
    EXPECT_EQ(queue->syncValue([this] { return sender->dataIndex()->indexMap.size(); }), 1);
}

} // namespace
