#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Runs the real program as a person would, with --screenshot.
QImage screenshot(const QString& dataDir, const QStringList& extra)
{
    const QString shot = dataDir + QStringLiteral("/shot.png");
    QFile::remove(shot);
    QProcess p;
    p.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    p.setArguments(QStringList{QStringLiteral("--data-dir"), dataDir, QStringLiteral("--screenshot"), shot} + extra);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "alarmclock did not finish";
        return QImage();
    }
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    return QImage(shot);
}

void setSetting(const QString& store, const QString& key, const QString& value)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shot-settings"));
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE Settings SET Value = ? WHERE Key = ?"));
        q.addBindValue(value);
        q.addBindValue(key);
        ASSERT_TRUE(q.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shot-settings"));
}

// The brightest pixel near a point: the lit colon dot of the clock.
QColor brightestNear(const QImage& img, QPoint c, int r = 4)
{
    QColor best(Qt::black);
    for (int y = c.y() - r; y <= c.y() + r; ++y)
        for (int x = c.x() - r; x <= c.x() + r; ++x) {
            const QColor px = img.pixelColor(x, y);
            if (px.value() > best.value())
                best = px;
        }
    return best;
}

::testing::AssertionResult near(const QColor& got, int r, int g, int b, int tolerance)
{
    if (std::abs(got.red() - r) <= tolerance && std::abs(got.green() - g) <= tolerance && std::abs(got.blue() - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.red() << "," << got.green() << "," << got.blue() << " want " << r
                                         << "," << g << "," << b;
}

} // namespace

TEST(FaceScreenshot, DigitsTakeEachColourAndLandscapeTallFollowsTheLayout)
{
    ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    screenshot(d.path(), {}); // seeds the store (and answers nothing on the first-run alert)

    // The default colour, then every colour of the table.
    struct Case {
        const char* name;
        int r, g, b;
    };
    const Case cases[] = {
        {nullptr, 0, 243, 255}, // first-run default: Cyan
        {"Blue LCD", 29, 152, 255},   {"Green LCD", 171, 255, 22}, {"Orange LCD", 255, 143, 51},
        {"Pink LCD", 255, 73, 167},   {"Red LCD", 255, 25, 33},    {"Yellow LCD", 255, 228, 50},
        {"Cyan LCD", 0, 243, 255},
    };
    for (const Case& c : cases) {
        if (c.name)
            setSetting(store, QStringLiteral("SETTING_CLOCK_LCD_COLOR"), QLatin1String(c.name));
        const QImage img = screenshot(d.path(), {});
        ASSERT_EQ(img.size(), QSize(320, 480));
        // The hour-minute colon (62 x 80 at 109, 223) always shows; its
        // upper dot sits 12 points above the cell's middle.
        EXPECT_TRUE(near(brightestNear(img, QPoint(140, 251)), c.r, c.g, c.b, 70)) << (c.name ? c.name : "default");
        // The background stays dark between the groups.
        EXPECT_LT(img.pixelColor(160, 420).value(), 60);
    }

    setSetting(store, QStringLiteral("SETTING_CLOCK_LCD_COLOR"), QStringLiteral("Red LCD"));
    const QImage wide = screenshot(d.path(), {QStringLiteral("--tall"), QStringLiteral("--orientation"), QStringLiteral("3")});
    ASSERT_EQ(wide.size(), QSize(568, 320));
    // Landscape on the tall screen: the colon (98 x 126) at 173 + 45, 103.
    EXPECT_TRUE(near(brightestNear(wide, QPoint(218 + 49, 103 + 44)), 255, 25, 33, 70));
    // The info button's ring in the bottom-right corner (452 + 88, 292).
    EXPECT_TRUE(near(brightestNear(wide, QPoint(540 + 14, 292 + 4), 3), 255, 25, 33, 70));
}

TEST(FaceScreenshot, TheWindowSizeOptionScalesTheClockToFillTheWindow)
{
    QTemporaryDir d;
    screenshot(d.path(), {}); // seeds the store
    struct Case {
        QStringList args;
        QSize size;
        double scale;
        QPoint origin;     // where the screen of points starts in the window
        QPointF colonDot;  // the upper colon dot, in points
        QPointF infoRing;  // a point of the info button's ring, in points
    } cases[] = {
        {{QStringLiteral("--window-size"), QStringLiteral("640x960")}, {640, 960}, 2.0, {0, 0}, {140, 251}, {292 + 14, 452 + 4}},
        {{QStringLiteral("--window-size"), QStringLiteral("1280x720")}, {1280, 720}, 1.5, {400, 0}, {140, 251}, {292 + 14, 452 + 4}},
        {{QStringLiteral("--window-size"), QStringLiteral("1280x720"), QStringLiteral("--orientation"), QStringLiteral("3")},
         {1280, 720}, 2.25, {100, 0}, {173 + 49, 103 + 44}, {452 + 14, 292 + 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const QImage img = screenshot(d.path(), c.args);
        ASSERT_EQ(img.size(), c.size);
        auto at = [&](QPointF p) { return c.origin + (p * c.scale).toPoint(); };
        const int r = int(4 * c.scale);
        EXPECT_TRUE(near(brightestNear(img, at(c.colonDot), r), 0, 243, 255, 70)) << "the colon";
        EXPECT_TRUE(near(brightestNear(img, at(c.infoRing), r), 0, 243, 255, 70)) << "the info button, inside the window";
        if (c.origin.x() > 0) {
            EXPECT_EQ(img.pixelColor(c.origin.x() / 2, c.size.height() / 2), QColor(Qt::black)) << "the band beside the screen";
        }
    }
}
