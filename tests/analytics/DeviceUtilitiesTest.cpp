/*
 * Checks DuzezuUtil's device helpers against the fake device, system and view facts. The areas
 * covered are the identifier kept with a checksum on a named persistent pasteboard, memory and
 * clock figures, orientation and screen-bounds rules, app activity, view visibility, locale-aware
 * number parsing, store metadata read beside the bundle, debug counters and the preferred-language
 * fallback. Most tests set fields on the fixture's fakes and then call the helpers, so the results
 * depend only on those fields. SetUp and TearDown remove the pasteboard, so each test starts with
 * no stored identifier, and TearDown also detaches any view facts a test installed.
 */
#include "AnalyticsFixture.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ViewFacts.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QUuid>

#include <stdexcept>

namespace {

const QString kBoard = QStringLiteral("com.duzezu.pasteboard");
const QString kUIDType = QStringLiteral("com.duzezu.UID");

class DeviceUtilitiesTest : public AnalyticsTest {
protected:
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        platform::Pasteboard::removePasteboardWithName(kBoard);
    }
    void TearDown() override
    {
        platform::Pasteboard::removePasteboardWithName(kBoard);
        platform::ViewFacts::setShared(nullptr);
        platform::Application::resetSharedInstance();
        AnalyticsTest::TearDown();
    }

    // Returns nullopt both when the pasteboard does not exist (it is opened without creating it)
    // and when it holds no data of the identifier type.
    static std::optional<QByteArray> storedUID()
    {
        auto board = platform::Pasteboard::pasteboardWithName(kBoard, false);
        return board ? board->dataForPasteboardType(kUIDType) : std::nullopt;
    }
    static void storeUID(const QString& text)
    {
        auto board = platform::Pasteboard::pasteboardWithName(kBoard, true);
        // Marked persistent so the stored value stays in place for the utility to read back from
        // the same named board.
        board->setPersistent(true);
        board->setDataForPasteboardType(text.toUtf8(), kUIDType);
    }
    // Produces zero-padded upper-case hex, for example hex(0xAB, 4) gives "00AB".
    static QString hex(uint32_t v, int width) { return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')).toUpper(); }
};

TEST_F(DeviceUtilitiesTest, PasteboardIdentifierIsMadeOnceAndKept)
{
    uint32_t status = 0;
    // Status 1 on the first call means the identifier was created; the next call reports 2 because
    // it finds a valid stored value.
    const QString id = DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
    EXPECT_EQ(status, 1u);
    // 38 characters starting with "ID". The stored form adds eight hex checksum digits, making 46
    // in all.
    ASSERT_EQ(id.size(), 38);
    EXPECT_TRUE(id.startsWith(QStringLiteral("ID")));
    // Stored with its checksum on the persistent pasteboard, in the data directory.
    EXPECT_EQ(storedUID(), (id + hex(DuzezuUtil::generateCFUUIDBasedUIDChecksum(id), 8)).toUtf8());
    EXPECT_TRUE(QFile::exists(dataDir->path() + QStringLiteral("/Pasteboards/com.duzezu.pasteboard/com.duzezu.UID")));

    EXPECT_EQ(DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status), id);
    EXPECT_EQ(status, 2u);
    // A null status pointer is accepted and still yields the same identifier.
    EXPECT_EQ(DuzezuUtil::getCFUUIDBasedUIDAndStatus(nullptr), id);
}

TEST_F(DeviceUtilitiesTest, DamagedPasteboardIdentifiersAreReplaced)
{
    // One generated identifier and its checksum are the base for every damaged variant.
    const QString id = DuzezuUtil::generateCFUUIDBasedUID();
    const uint32_t sum = DuzezuUtil::generateCFUUIDBasedUIDChecksum(id);
    // Status 3 marks a stored value of the right length (46) whose checksum does not match. Status
    // 4 marks a value of any other length, for example the 42 characters of the short checksum.
    struct Case {
        const char* what;
        QString stored;
        uint32_t status;
    } cases[] = {
        {"valid", id + hex(sum, 8), 2},
        {"valid, lower-case digits", id + hex(sum, 8).toLower(), 2},
        {"checksum off by one", id + hex(sum + 1, 8), 3},
        {"checksum not hex", id + QStringLiteral("ZZZZZZZZ"), 3},
        {"checksum of another identifier", DuzezuUtil::generateCFUUIDBasedUID() + hex(sum, 8), 3},
        {"too short", id, 4},
        {"too long", id + hex(sum, 8) + QStringLiteral("0"), 4},
        // An older writer stored small checksums with fewer than eight digits.
        {"short checksum", id + hex(sum, 4).right(4), 4},
        {"empty", QString(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the stored value, so the result depends only on that case.
        storeUID(c.stored);
        uint32_t status = 0;
        const QString got = DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
        EXPECT_EQ(status, c.status);
        if (c.status == 2) {
            EXPECT_EQ(got, id);
            EXPECT_EQ(storedUID(), c.stored.toUtf8()) << "a valid identifier is left as it is";
        } else {
            EXPECT_NE(got, id);
            // A replaced identifier is stored at full length: 38 characters plus an eight-digit
            // checksum.
            EXPECT_EQ(storedUID()->size(), 46);
            // Reading once more confirms that the replacement itself passes validation.
            DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
            EXPECT_EQ(status, 2u) << "the replacement is valid";
        }
    }
}

TEST_F(DeviceUtilitiesTest, IdentifiersWithSmallChecksumsAreKeptToo)
{
    // About one identifier in sixteen has a checksum below 0x10000000.
    QString id;
    uint32_t status = 0;
    // Fresh identifiers are made until one has a checksum below 0x10000000. With about one in
    // sixteen qualifying, failing to find one in 2000 tries is negligible.
    for (int i = 0; i < 2000; ++i) {
        platform::Pasteboard::removePasteboardWithName(kBoard);
        id = DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
        // Below 0x10000000 the eight-digit hex form starts with 0, for example 0x0FFFFFFF gives
        // "0FFFFFFF". The padded form must still be accepted when read back.
        if (DuzezuUtil::generateCFUUIDBasedUIDChecksum(id) < 0x10000000u)
            break;
    }
    ASSERT_LT(DuzezuUtil::generateCFUUIDBasedUIDChecksum(id), 0x10000000u);
    // The zero-padded checksum validates on reading: status 2 and the same identifier.
    EXPECT_EQ(DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status), id);
    EXPECT_EQ(status, 2u);
}

// Messages at level 3 carry the values the checksum and the pasteboard saw.
TEST_F(DeviceUtilitiesTest, IdentifierMessagesAtLevelThree)
{
    // A five-character value takes the length-mismatch path. The first call therefore logs the
    // read, the mismatch, the new identifier and the store.
    storeUID(QStringLiteral("short"));
    // Capture starts before the level is raised, so every message from the calls below is kept.
    testsupport::ConsoleCapture capture;
    DuzezuUtil::setLogLevel(3);
    uint32_t status = 0;
    const QString id = DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
    const QString stored = QString::fromUtf8(*storedUID());
    for (const QString& line : {
             QStringLiteral("DuzezuSession: retrieving UID with checksum [short] from pasteboard [com.duzezu.pasteboard]"),
             QStringLiteral("DuzezuSession: CFUUIDBasedUID exists, but length mismatches. cfuuidBasedUIDWithChecksum short"),
             QStringLiteral("DuzezuSession: [%1] cfuuidBasedUID").arg(id),
             QStringLiteral("DuzezuSession: storing UID with checksum [%1] on pasteboard [com.duzezu.pasteboard]").arg(stored),
         })
        EXPECT_TRUE(capture.lines().contains(line)) << line.toStdString();
    // The second call finds the value just stored to be valid and logs that it creates nothing.
    DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
    EXPECT_TRUE(capture.lines().contains(
        QStringLiteral("DuzezuSession: Valid CFUUIDBasedUID exists. not creating one. cfuuidBasedUIDWithChecksum %1").arg(stored)));

    // With the pasteboard removed, the next call logs the message for a missing board.
    platform::Pasteboard::removePasteboardWithName(kBoard);
    DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
    EXPECT_TRUE(capture.lines().contains(
        QStringLiteral("DuzezuSession: CFUUIDBasedUID does not exist on pasteboard [com.duzezu.pasteboard]. creating it.")));

    // Level 2 prints none of them.
    testsupport::ConsoleCapture quiet;
    DuzezuUtil::setLogLevel(2);
    DuzezuUtil::getCFUUIDBasedUIDAndStatus(&status);
    // At level 2 neither entry point prints anything, so the capture stays empty.
    DuzezuUtil::getCFUUIDBasedUIDWithChecksum(id);
    EXPECT_TRUE(quiet.lines().isEmpty()) << quiet.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DeviceUtilitiesTest, MemoryAndProcessorClock)
{
    struct Case {
        quint64 memory, frequency;
        quint64 mebibytes;
    } cases[] = {
        {0, 0, 0},
        {512ull << 20, 800000000ull, 512},
        {(512ull << 20) + 1048575, 1300000000ull, 512}, // whole mebibytes
        {24682196ull * 1024, 2596132000ull, 24103},
        {64ull << 30, 5200000000ull, 65536}, // past 32 bits
    };
    // Memory is reported in whole mebibytes, rounded down. (512 << 20) + 1048575 bytes is one byte
    // short of 513 MiB and gives 512. 24682196 KiB is 24103.7 MiB and gives 24103. 64 << 30 bytes,
    // which needs more than 32 bits, gives 65536. Frequency passes through unchanged.
    for (const Case& c : cases) {
        system.memory = c.memory;
        system.frequency = c.frequency;
        EXPECT_EQ(DuzezuUtil::deviceMemory(), c.mebibytes) << c.memory;
        EXPECT_EQ(DuzezuUtil::deviceCPUFrequency(), c.frequency);
    }
}

TEST_F(DeviceUtilitiesTest, CanvasFollowsTheStatusBar)
{
    struct Case {
        int orientation;
        bool right, left, upsideDown, landscape;
        const char* canvas;
        const char* name;
    } cases[] = {
        {1, false, false, false, false, "portrait", "portrait"},
        {2, false, false, true, false, "portraitUpsideDown", "portraitUpsideDown"},
        {3, true, false, false, true, "landscapeRight", "landscapeRight"},
        {4, false, true, false, true, "landscapeLeft", "landscapeLeft"},
        {0, false, false, false, false, "portrait", nullptr},
        {5, false, false, false, false, "portrait", nullptr},
    };
    // Each orientation is checked on both screen heights; the width stays 320, from the fixture's
    // device bounds.
    for (const bool tall : {false, true}) {
        platform::Application::shared().setTallScreen(tall);
        const double h = tall ? 568 : 480;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.orientation);
            device.orientation = c.orientation;
            EXPECT_EQ(DuzezuUtil::canvasInLandscapeRight(), c.right);
            EXPECT_EQ(DuzezuUtil::canvasInLandscapeLeft(), c.left);
            EXPECT_EQ(DuzezuUtil::canvasInPortraitUpsideDown(), c.upsideDown);
            EXPECT_EQ(DuzezuUtil::canvasInLandscape(), c.landscape);
            // A null text stands for the status bar.
            EXPECT_EQ(DuzezuUtil::canvasInLandscape(QString()), c.landscape);
            EXPECT_EQ(DuzezuUtil::canvasInLandscapeRight(QString()), c.right);
            EXPECT_EQ(DuzezuUtil::getCanvasOrientation(), QString::fromLatin1(c.canvas));
            // Orientations outside 1 to 4 have no name and fall back to a portrait canvas.
            EXPECT_EQ(DuzezuUtil::getOrientationStrFromInterfaceOrientation(c.orientation),
                      c.name ? QString::fromLatin1(c.name) : QString());
            // Landscape swaps width and height, and the height is padded by 0.1 either way. For
            // example, 480 in landscape gives 480.1 by 320.
            const QRectF expected = c.landscape ? QRectF(0, 0, h + 0.1, 320) : QRectF(0, 0, 320, h + 0.1);
            EXPECT_EQ(DuzezuUtil::screenBounds(), expected);
            EXPECT_EQ(DuzezuUtil::screenBounds(QString()), expected);
        }
    }
}

TEST_F(DeviceUtilitiesTest, CanvasByOrientationText)
{
    device.orientation = 3; // the text, not the status bar, decides
    struct Case {
        const char* text;
        bool right, left, upsideDown;
    } cases[] = {
        {"landscapeRight", true, false, false}, {"LANDSCAPERIGHT", true, false, false},
        {"landscapeleft", false, true, false},  {"PortraitUpsideDown", false, false, true},
        {"portrait", false, false, false},      {"", false, false, false},
        {"landscape", false, false, false},
    };
    // Matching ignores case but needs the whole word, so "landscape" alone picks no side. The
    // empty but non-null text also reads as portrait even though the status bar says 3, unlike the
    // null text of the previous test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString t = QString::fromLatin1(c.text);
        EXPECT_EQ(DuzezuUtil::canvasInLandscapeRight(t), c.right);
        EXPECT_EQ(DuzezuUtil::canvasInLandscapeLeft(t), c.left);
        EXPECT_EQ(DuzezuUtil::canvasInPortraitUpsideDown(t), c.upsideDown);
        EXPECT_EQ(DuzezuUtil::canvasInLandscape(t), c.right || c.left);
        EXPECT_EQ(DuzezuUtil::screenBounds(t), c.right || c.left ? QRectF(0, 0, 480.1, 320) : QRectF(0, 0, 320, 480.1));
    }
}

TEST_F(DeviceUtilitiesTest, InterfaceOrientationPrefersHowTheDeviceIsHeld)
{
    const std::tuple<int, int, int> cases[] = {
        // held, status bar, result
        {0, 3, 3}, {1, 3, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 4}, {5, 2, 2}, {6, 4, 4}, {-1, 1, 1},
    };
    // A held orientation from 1 to 4 wins. Held values 0, 5, 6 and -1 fall back to the status bar,
    // for example held 5 with bar 2 gives 2.
    for (const auto& [held, bar, result] : cases) {
        device.heldOrientation = held;
        device.orientation = bar;
        EXPECT_EQ(DuzezuUtil::currentInterfaceOrientation(), result) << held << " " << bar;
    }
    // Only scale 2 reads as retina; scales 1 and 3 do not.
    for (const auto& [scale, retina] : {std::pair{1.0, false}, {2.0, true}, {3.0, false}}) {
        device.scale = scale;
        EXPECT_EQ(DuzezuUtil::isRetina(), retina) << scale;
    }
}

TEST_F(DeviceUtilitiesTest, AppIsActiveOnlyInTheForeground)
{
    auto& app = platform::Application::shared();
    testsupport::ConsoleCapture capture;
    DuzezuUtil::setLogLevel(2);
    EXPECT_TRUE(DuzezuUtil::theAppIsActive()); // not launched yet: no state to report
    app.launch();
    EXPECT_TRUE(DuzezuUtil::theAppIsActive());
    EXPECT_FALSE(capture.contains(QStringLiteral("The App is not active")));
    // Resigning active makes the app inactive before it ever reaches the background, and the
    // message is logged at level 2.
    app.resignActive();
    EXPECT_FALSE(DuzezuUtil::theAppIsActive());
    EXPECT_TRUE(capture.lines().contains(QStringLiteral("DuzezuSession: The App is not active")));
    app.enterBackground();
    EXPECT_FALSE(DuzezuUtil::theAppIsActive());
    app.enterForeground();
    EXPECT_TRUE(DuzezuUtil::theAppIsActive());
}

// Facts that put the rectangles exactly where the midpoint rule is decided.
class EdgeFacts final : public platform::ViewFacts {
public:
    QObject window;
    QObject view;
    QRectF viewRect;
    // When set, isHidden throws, which simulates a view that disappears during the check.
    bool fail = false;
    QObject* keyWindow() const override { return const_cast<QObject*>(&window); }
    QObject* windowOf(const QObject*) const override { return const_cast<QObject*>(&window); }
    bool isHidden(const QObject*) const override
    {
        if (fail)
            throw std::runtime_error("view went away");
        return false;
    }
    std::optional<QRectF> visibleRectInWindow(const QObject* v) const override
    {
        // The window is always the 320 by 480 screen; any other view reports viewRect.
        return v == &window ? QRectF(0, 0, 320, 480) : viewRect;
    }
    bool showsAlert(const QObject*) const override { return false; }
    void removeFromSuperview(QObject*) const override {}
};

TEST_F(DeviceUtilitiesTest, MidpointOnTheFarEdgeIsOutside)
{
    EdgeFacts facts;
    platform::ViewFacts::setShared(&facts);
    // Each 2 by 2 rectangle has its midpoint at its corner plus 1. (0,0) gives (1,1), inside.
    // (-1,-1) gives (0,0), on the near edge and still inside. (319,0) gives (320,1), on the far
    // edge and outside. (318.5,478.5) gives (319.5,479.5), inside. (-2,10) gives (-1,11), outside.
    const std::pair<QRectF, bool> cases[] = {
        {QRectF(0, 0, 2, 2), true},        {QRectF(-1, -1, 2, 2), true}, // midpoint on the near edges
        {QRectF(319, 0, 2, 2), false},     {QRectF(0, 479, 2, 2), false}, // on the far edges
        {QRectF(318.5, 478.5, 2, 2), true}, {QRectF(-2, 10, 2, 2), false},
    };
    for (const auto& [rect, visible] : cases) {
        facts.viewRect = rect;
        EXPECT_EQ(DuzezuUtil::viewIsVisible(&facts.view), visible) << rect.x() << "," << rect.y();
    }
    // A failure inside is reported and reads as not visible.
    facts.viewRect = QRectF(10, 10, 10, 10);
    facts.fail = true;
    // The switch is set so the thrown error reaches the log, and it is cleared again afterwards.
    DuzezuUtil::setShowErrorInLogEnabled(true);
    DuzezuUtil::setLogLevel(2);
    testsupport::ConsoleCapture capture;
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(&facts.view));
    EXPECT_TRUE(capture.contains(QStringLiteral("view went away")));
    DuzezuUtil::setShowErrorInLogEnabled(false);
}

TEST_F(DeviceUtilitiesTest, NumbersFromTextInTheCurrentLocale)
{
    struct Case {
        const char* locale;
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"en_US", "42", 42},         {"en_US", "-3.5", -3.5},     {"en_US", "1,234.5", 1234.5},
        {"en_US", "abc", std::nullopt}, {"en_US", "", std::nullopt}, {"en_US", "12abc", std::nullopt},
        {"de_DE", "1.234,5", 1234.5}, {"de_DE", "3,25", 3.25},     {"de_DE", "1,234.5", std::nullopt},
    };
    // The default locale is global state, so it is saved here and restored after the loop for
    // later tests.
    const QLocale saved;
    // Group and decimal separators follow the default locale: "1,234.5" parses in en_US but not in
    // de_DE. Trailing text, as in "12abc", gives no number.
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(DuzezuUtil::convertStrToNum(QString::fromLatin1(c.text)), c.value) << c.locale << " " << c.text;
    }
    QLocale::setDefault(saved);

    QSet<QString> set;
    // addToSet reports whether the value was new. A duplicate returns false and leaves the set
    // with one element.
    EXPECT_TRUE(DuzezuUtil::addToSet(set, QStringLiteral("a")));
    EXPECT_FALSE(DuzezuUtil::addToSet(set, QStringLiteral("a")));
    EXPECT_EQ(set.size(), 1);
}

TEST_F(DeviceUtilitiesTest, StoreMetadataBesideTheBundle)
{
    const QString bundle = dataDir->path() + QStringLiteral("/AlarmClock.app");
    ASSERT_TRUE(QDir().mkpath(bundle));
    // The metadata file sits in the bundle's parent directory, beside the bundle rather than
    // inside it.
    const QString path = dataDir->path() + QStringLiteral("/iTunesMetadata.plist");
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    EXPECT_TRUE(DuzezuUtil::iTunesMetadataPlist(bundle).isEmpty()) << "no file";

    write(platform::PropertyList::toXml(QVariantMap{
        {QStringLiteral("itemId"), 4242},
        {QStringLiteral("price"), 0.99},
        {QStringLiteral("releaseDate"), QStringLiteral("2013-05-01T07:00:00Z")},
        {QStringLiteral("com.apple.iTunesStore.downloadInfo"),
         QVariantMap{{QStringLiteral("purchaseDate"), QStringLiteral("2014-01-02T03:04:05Z")}}},
    }));
    // Keys are renamed and every value becomes text: 4242 becomes "4242" and 0.99 becomes "0.99".
    // The purchase date is taken from the nested dictionary.
    const QVariantMap full{{QStringLiteral("store.id"), QStringLiteral("4242")},
                           {QStringLiteral("pur.date"), QStringLiteral("2014-01-02T03:04:05Z")},
                           {QStringLiteral("pur.price"), QStringLiteral("0.99")},
                           {QStringLiteral("rel.date"), QStringLiteral("2013-05-01T07:00:00Z")}};
    EXPECT_EQ(DuzezuUtil::iTunesMetadataPlist(bundle), full);

    write(platform::PropertyList::toBinary(QVariantMap{{QStringLiteral("itemId"), QStringLiteral("77")}}));
    // Binary lists are read as well as XML. Keys missing from the file come back as null strings
    // rather than being left out.
    const QVariantMap sparse{{QStringLiteral("store.id"), QStringLiteral("77")},
                             {QStringLiteral("pur.date"), QString()},
                             {QStringLiteral("pur.price"), QString()},
                             {QStringLiteral("rel.date"), QString()}};
    EXPECT_EQ(DuzezuUtil::iTunesMetadataPlist(bundle), sparse);

    // Unparseable bytes, and a valid list whose top level is an array, both give an empty map.
    for (const QByteArray& bad : {QByteArray("not a plist \xff"), platform::PropertyList::toXml(QVariantList{1, 2})}) {
        write(bad);
        EXPECT_TRUE(DuzezuUtil::iTunesMetadataPlist(bundle).isEmpty()) << bad.constData();
    }
}

TEST_F(DeviceUtilitiesTest, DebugCountersFromLevelTwo)
{
    // A unique name means counters from earlier tests cannot affect the expected counts.
    const QString name = QStringLiteral("counter-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    DuzezuUtil::setLogLevel(1);
    DuzezuUtil::incrementCounter(name);
    EXPECT_FALSE(DuzezuUtil::allCounters().contains(name)) << "level 1 keeps no counters";

    DuzezuUtil::setLogLevel(2);
    DuzezuUtil::incrementCounter(name);
    DuzezuUtil::incrementCounter(name);
    DuzezuUtil::decrementCounter(name + QStringLiteral("-down"));
    // A location argument creates a separate counter named with the suffix _location_ followed by
    // the location.
    DuzezuUtil::incrementCounter(name, "viewDidLoad");
    EXPECT_EQ(DuzezuUtil::allCounters().value(name), 2);
    EXPECT_EQ(DuzezuUtil::allCounters().value(name + QStringLiteral("-down")), -1);
    EXPECT_EQ(DuzezuUtil::allCounters().value(name + QStringLiteral("_location_viewDidLoad")), 1);

    testsupport::ConsoleCapture capture;
    DuzezuUtil::setLogLevel(3);
    // Decrementing the location counter from 1 logs its new value, 0, at level 3.
    DuzezuUtil::decrementCounter(name, "viewDidLoad");
    EXPECT_TRUE(capture.lines().contains(
        QStringLiteral("decrementCounter: counter name = %1_location_viewDidLoad, value = 0").arg(name)));
    DuzezuUtil::setLogLevel(-1); // passes the level-2 gates
    DuzezuUtil::printCounters();
    const QStringList lines = capture.lines();
    // Only the capture from the header line onwards is searched for the row, because the earlier
    // lines hold other messages.
    const qsizetype first = lines.indexOf(QStringLiteral("=========== Printing All Counters [name, value] ==========="));
    ASSERT_GE(first, 0);
    const QString row = QStringLiteral("[") + name.leftJustified(100) + QStringLiteral("=>     2]");
    EXPECT_TRUE(lines.mid(first).contains(row)) << row.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("==========================================================="));
}

TEST_F(DeviceUtilitiesTest, PreferredLanguageFallsBackThroughTheBundle)
{
    auto& defaults = platform::UserDefaults::standard();
    struct Case {
        const char* what;
        QStringList languages;
        QVariantMap bundle;
        QStringList appleLanguages;
        const char* expected;
    } cases[] = {
        {"the locale's first", {QStringLiteral("de-DE"), QStringLiteral("en")}, {}, {}, "de-DE"},
        {"the bundle's localization the user prefers",
         {},
         {{QStringLiteral("CFBundleLocalizations"), QStringList{QStringLiteral("en"), QStringLiteral("fr")}},
          {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")}},
         {QStringLiteral("fr-CA"), QStringLiteral("en")},
         "fr"},
        {"the development region when no localization is preferred",
         {},
         {{QStringLiteral("CFBundleLocalizations"), QStringList{QStringLiteral("fr"), QStringLiteral("en")}},
          {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")}},
         {QStringLiteral("ja")},
         "en"},
        {"the first localization without a development region",
         {},
         {{QStringLiteral("CFBundleLocalizations"), QStringList{QStringLiteral("pt"), QStringLiteral("it")}}},
         {},
         "pt"},
        {"the development region alone", {}, {{QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("nl")}}, {}, "nl"},
        {"the user defaults without a bundle", {}, {}, {QStringLiteral("es")}, "es"},
        {"nothing at all", {}, {}, {}, "en"},
    };
    // The cases show the fallback order. The device's language list comes first. Next is the
    // bundle localization matching the user's preferred languages by language part (fr-CA gives
    // fr), then the development region, then the first localization, then the stored
    // AppleLanguages, and finally "en".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.languages = c.languages;
        device.bundle = c.bundle;
        // An empty list removes the key, so a case never sees the previous case's languages.
        if (c.appleLanguages.isEmpty())
            defaults.removeObjectForKey(QStringLiteral("AppleLanguages"));
        else
            defaults.setObject(QStringLiteral("AppleLanguages"), c.appleLanguages);
        EXPECT_EQ(DuzezuUtil::preferredLanguage(), QString::fromLatin1(c.expected));
    }
    // Cleared at the end because user defaults outlive the test.
    defaults.removeObjectForKey(QStringLiteral("AppleLanguages"));
}

} // namespace
