/*
 * Tests named pasteboards and the SystemFacts parsers. The fixture gives each test a fresh
 * testsupport::DataDir and removes its three names before and after, so boards opened by name do
 * not carry over between tests. filesOnDisk lists every file under the data directory, relative
 * and sorted, to show what persistence wrote. The SystemFacts tests feed meminfo and cpu text
 * straight to the parsers and check the bytes and hertz they return.
 */
#include "tests/common/TestSupport.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/SystemFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {

class PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dataDir = std::make_unique<testsupport::DataDir>();
        // Removed first in case an earlier test left a board of that name open; boards with the
        // same name share their items.
        for (const QString& n : names)
            Pasteboard::removePasteboardWithName(n);
    }
    void TearDown() override
    {
        for (const QString& n : names)
            Pasteboard::removePasteboardWithName(n);
        // Reset last, after the boards that live under it have been removed.
        dataDir.reset();
    }
    QString boardsDir() const { return dataDir->path() + QStringLiteral("/Pasteboards"); }
    QStringList filesOnDisk() const
    {
        QStringList out;
        // System and Hidden are included so pipes and dot-files show up in the listing too.
        QDirIterator it(dataDir->path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(dataDir->path()).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    std::unique_ptr<testsupport::DataDir> dataDir;
    // Every name a test uses, so SetUp and TearDown clear them all; "../escape/.." is the name
    // used by the path test.
    const QStringList names{QStringLiteral("test.board"), QStringLiteral("../escape/.."), QStringLiteral("on.disk")};
};

TEST_F(PasteboardTest, ItemsStayInMemoryUntilThePasteboardIsPersistent)
{
    // An empty name gets nothing even with create set, and an unknown name without create returns
    // nullptr.
    EXPECT_EQ(Pasteboard::pasteboardWithName(QString(), true), nullptr);
    EXPECT_EQ(Pasteboard::pasteboardWithName(QStringLiteral("test.board"), false), nullptr);

    auto board = Pasteboard::pasteboardWithName(QStringLiteral("test.board"), true);
    ASSERT_TRUE(board);
    EXPECT_FALSE(board->isPersistent());
    EXPECT_FALSE(board->dataForPasteboardType(QStringLiteral("a.type")).has_value());
    ASSERT_TRUE(board->setDataForPasteboardType("one", QStringLiteral("a.type")));
    // The board is not yet persistent, so setting data wrote no file.
    EXPECT_TRUE(filesOnDisk().isEmpty());
    // Everyone who opens the name shares its items.
    EXPECT_EQ(Pasteboard::pasteboardWithName(QStringLiteral("test.board"), false)->dataForPasteboardType(QStringLiteral("a.type")),
              QByteArray("one"));

    // Turning persistence on writes the existing items out as one file per type under
    // Pasteboards/<name>.
    ASSERT_TRUE(board->setPersistent(true));
    EXPECT_TRUE(board->isPersistent());
    EXPECT_EQ(filesOnDisk(), QStringList{QStringLiteral("Pasteboards/test.board/a.type")});
    ASSERT_TRUE(board->setDataForPasteboardType("two", QStringLiteral("a.type")));
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral("a.type")), QByteArray("two"));

    // Back to memory: the items are kept, the files go.
    ASSERT_TRUE(board->setPersistent(false));
    EXPECT_FALSE(board->isPersistent());
    EXPECT_TRUE(filesOnDisk().isEmpty());
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral("a.type")), QByteArray("two"));

    Pasteboard::removePasteboardWithName(QStringLiteral("test.board"));
    // After removal the name is unknown again, so an open without create fails.
    EXPECT_EQ(Pasteboard::pasteboardWithName(QStringLiteral("test.board"), false), nullptr);
}

TEST_F(PasteboardTest, APersistentPasteboardIsFoundOnDiskByTheNextProcess)
{
    // What an earlier run left: a folder for the name with one file per type.
    ASSERT_TRUE(QDir().mkpath(boardsDir() + QStringLiteral("/on.disk")));
    QFile f(boardsDir() + QStringLiteral("/on.disk/com.example.T"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("kept");
    f.close();

    // Opened without create: the board is found through its folder on disk and comes back already
    // persistent.
    auto board = Pasteboard::pasteboardWithName(QStringLiteral("on.disk"), false);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->isPersistent());
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral("com.example.T")), QByteArray("kept"));
    EXPECT_FALSE(board->dataForPasteboardType(QStringLiteral("com.example.other")).has_value());
}

TEST_F(PasteboardTest, NamesAndTypesStayInsideTheirFolder)
{
    // The name holds both dot-dot segments and slashes.
    auto board = Pasteboard::pasteboardWithName(QStringLiteral("../escape/.."), true);
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->setPersistent(true));
    ASSERT_TRUE(board->setDataForPasteboardType("x", QStringLiteral("../../up")));
    ASSERT_TRUE(board->setDataForPasteboardType("y", QStringLiteral(".")));
    // An empty type is refused and writes nothing.
    EXPECT_FALSE(board->setDataForPasteboardType("z", QString()));
    const QStringList files = filesOnDisk();
    // Two accepted types give exactly two files.
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files) {
        // The name becomes a single folder: its slashes and leading dot are percent-escaped, so
        // "../escape/.." cannot climb out of Pasteboards.
        EXPECT_TRUE(file.startsWith(QStringLiteral("Pasteboards/%2E.%2Fescape%2F..")));
        // Exactly two slashes means Pasteboards/folder/file, so each type also stays a single path
        // component.
        EXPECT_EQ(file.count(QLatin1Char('/')), 2) << file.toStdString();
    }
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral("../../up")), QByteArray("x"));
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral(".")), QByteArray("y"));
    // Types come back under their own names when the items return to memory.
    ASSERT_TRUE(board->setPersistent(false));
    EXPECT_EQ(board->dataForPasteboardType(QStringLiteral("../../up")), QByteArray("x"));
}

TEST_F(PasteboardTest, OnlyPlainFilesAreItems)
{
    auto board = Pasteboard::pasteboardWithName(QStringLiteral("test.board"), true);
    ASSERT_TRUE(board->setPersistent(true));
    const QString dir = boardsDir() + QStringLiteral("/test.board");
    QFile secret(dataDir->path() + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not for the pasteboard");
    secret.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), dir + QStringLiteral("/link")));
    // A pipe without a writer could block a reader that opened it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/folder")));
    // None of them is read, and the pipe does not block.
    for (const char* type : {"link", "pipe", "folder"})
        EXPECT_FALSE(board->dataForPasteboardType(QString::fromLatin1(type)).has_value()) << type;
}

TEST(SystemFactsTest, MemoryFromMeminfo)
{
    // A kB value is multiplied by 1024, so 8388608 kB gives 8 GiB, 8 << 30, whatever the line
    // order. A bare number is taken as bytes. A non-numeric value, an unknown unit or empty text
    // gives 0.
    const std::pair<const char*, quint64> cases[] = {
        {"MemTotal:       24682196 kB\nMemFree:  100 kB\n", 24682196ull * 1024},
        {"MemFree:  100 kB\nMemTotal: 8388608 kB\n", 8ull << 30},
        {"MemTotal: 6442450944\n", 6442450944ull}, // no unit: bytes, above 32 bits
        {"MemTotal: lots kB\n", 0},
        {"MemTotal: 12 GB\n", 0},
        {"", 0},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(SystemFacts::memTotalFromMeminfo(text), bytes) << text;
}

TEST(SystemFactsTest, ProcessorClockFromCpufreqThenCpuinfo)
{
    // Two processors; only the first cpu MHz line, 2596.132, is expected to count.
    const char* x86 = "processor\t: 0\nmodel name\t: AMD EPYC\ncpu MHz\t\t: 2596.132\n\nprocessor\t: 1\ncpu MHz\t\t: 1800.000\n";
    const char* arm = "processor\t: 0\nBogoMIPS\t: 48.00\nFeatures\t: fp asimd\n";
    // maxKHz is multiplied by 1000, so 5200000 becomes 5.2e9 Hz. An empty, zero or unparsable
    // value falls back to cpuinfo's cpu MHz, so 2596.132 becomes 2596132000 Hz. Text without a
    // usable MHz line gives 0.
    struct Case {
        const char* maxKHz;
        const char* cpuinfo;
        quint64 hz;
    } cases[] = {
        {"5200000\n", x86, 5200000000ull}, // above 32 bits
        {"1500000", arm, 1500000000ull},
        {"", x86, 2596132000ull},
        {"0\n", x86, 2596132000ull},
        {"garbage", x86, 2596132000ull},
        {"", arm, 0},
        {"", "cpu MHz : fast\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemFacts::cpuFrequencyFrom(c.maxKHz, c.cpuinfo), c.hz) << c.maxKHz << " | " << c.cpuinfo;
}

TEST(SystemFactsTest, ThisMachineReportsItsMemory)
{
    // Every Linux has /proc/meminfo; the clock may be hidden in a container.
    EXPECT_GT(SystemFacts::shared().physicalMemory(), 16ull << 20);
}

} // namespace
