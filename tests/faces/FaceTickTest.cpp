/*
 * Drives the LCD clock face through the shared faces fixture. Each test launches it, sets the fake
 * clock and the settings through SettingsManager, then calls viewWillJustShow or
 * timerUpdateTime_Fired so the face reads them and ticks. Table cases are checked against the
 * digit cells, AM/PM marks, colons, weekday strip, colour, battery and frames in each orientation.
 * The last tests watch the window's backing store to see that a tick puts its changed cells on
 * screen at once, that a hidden cell leaves, and that cells drawn by the face look the same as
 * cells drawn by themselves.
 */
#include "FacesFixture.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

#include <QBackingStore>

namespace {

// One clock time and its expected face: six cells for hh mm ss, where 10 appears when no digit
// shows (the leading hour in 12-hour time, or seconds turned off). It also holds the AM and PM
// alphas when the marks show, and whether the second colon is blinked off.
struct TickCase {
    QTime time;
    bool twentyFour;
    bool seconds;
    int digits[6];
    bool marksShown;
    double am, pm;
    bool colon2Hidden;
};

// Listed in cell order HH1 HH2 MM1 MM2 SS1 SS2, to match a case's digits.
std::vector<int> shownDigits(LCDClockViewController* f)
{
    return {f->digitHH1()->digit(), f->digitHH2()->digit(), f->digitMM1()->digit(),
            f->digitMM2()->digit(), f->digitSS1()->digit(), f->digitSS2()->digit()};
}

} // namespace

TEST_F(FacesTest, TickShowsDigitsMarksAndColonAtFixedClocks)
{
    // Example: 13:45:11 in 12-hour time shows a blank cell then 1:45, with PM at 1.0 and AM dimmed
    // to 0.2. In 24-hour time the marks are hidden.
    const TickCase cases[] = {
        {QTime(9, 5, 7), false, true, {10, 9, 0, 5, 0, 7}, true, 1.0, 0.2, false},
        {QTime(0, 0, 0), true, true, {10, 0, 0, 0, 0, 0}, false, 0, 0, true},
        {QTime(13, 45, 10), true, true, {1, 3, 4, 5, 1, 0}, false, 0, 0, true},
        {QTime(13, 45, 11), false, true, {10, 1, 4, 5, 1, 1}, true, 0.2, 1.0, false},
        {QTime(0, 30, 59), false, true, {1, 2, 3, 0, 5, 9}, true, 1.0, 0.2, false},   // midnight hour is 12 AM
        {QTime(12, 0, 1), false, false, {1, 2, 0, 0, 10, 10}, true, 0.2, 1.0, true},   // noon is PM; seconds off
        {QTime(23, 59, 59), true, false, {2, 3, 5, 9, 10, 10}, false, 0, 0, true},
    };
    launch();
    for (const TickCase& c : cases) {
        SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, c.twentyFour ? QStringLiteral("1") : QStringLiteral("0"));
        SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_SHOW_SECONDS, c.seconds ? QStringLiteral("1") : QStringLiteral("0"));
        clock.set(QDateTime(QDate(2024, 3, 4), c.time));
        face()->viewWillJustShow(1); // reads the settings and ticks at once
        const std::vector<int> expected(std::begin(c.digits), std::end(c.digits));
        EXPECT_EQ(shownDigits(face()), expected) << c.time.toString().toStdString();
        EXPECT_EQ(!face()->lblAM()->isHidden(), c.marksShown);
        EXPECT_EQ(!face()->lblPM()->isHidden(), c.marksShown);
        if (c.marksShown) {
            EXPECT_DOUBLE_EQ(face()->lblAM()->alpha(), c.am);
            EXPECT_DOUBLE_EQ(face()->lblPM()->alpha(), c.pm);
        }
        // With seconds shown, the second colon is off on even seconds (0, 10) and on for odd ones
        // (7, 11, 59). With seconds off, it stays off.
        EXPECT_EQ(face()->digitColon2()->isBlinkedOff(), c.colon2Hidden) << c.time.toString().toStdString();
        EXPECT_FALSE(face()->digitColon1()->isHidden());
        // In every case the first colon shows, as cell 11.
        EXPECT_EQ(face()->digitColon1()->digit(), 11);
    }
}

TEST_F(FacesTest, WeekdayTextAndStripFollowTheWeekStart)
{
    struct Case {
        QDate date;
        const char* weekBegins;
        const char* text;
        int highlighted;
        const char* first;
    };
    // "Mon" and "MON" both start the strip on Monday; any other value, "anything" included, starts
    // it on Sunday. The highlight counts from that start: Sunday 10 March is 6 after a Monday
    // start, and Wednesday is 3 after a Sunday start.
    const Case cases[] = {
        {QDate(2024, 3, 4), "Mon", "Mon", 0, "MON"},
        {QDate(2024, 3, 10), "Sun", "Sun", 0, "SUN"},
        {QDate(2024, 3, 10), "MON", "Sun", 6, "MON"},
        {QDate(2024, 3, 9), "anything", "Sat", 6, "SUN"},
        {QDate(2024, 3, 6), "Sun", "Wed", 3, "SUN"},
    };
    launch();
    for (const Case& c : cases) {
        SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_WEEK_BEGINS_ON, QLatin1String(c.weekBegins));
        clock.set(QDateTime(c.date, QTime(8, 0)));
        face()->viewWillJustShow(1);
        EXPECT_EQ(face()->lblDate()->text(), QLatin1String(c.text));
        EXPECT_EQ(face()->lblWeekday(0)->text(), QLatin1String(c.first));
        for (int i = 0; i < 7; ++i) {
            // The current day is at 1.0 and the others at 0.3. The strip stays hidden, yet its
            // texts and alphas are still kept up to date.
            EXPECT_DOUBLE_EQ(face()->lblWeekday(i)->alpha(), i == c.highlighted ? 1.0 : 0.3) << c.weekBegins << " " << i;
            EXPECT_TRUE(face()->lblWeekday(i)->isHidden());
        }
    }
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_SHOW_WEEKDAY, QStringLiteral("0"));
    face()->viewWillJustShow(1);
    EXPECT_TRUE(face()->lblDate()->isHidden());
}

TEST_F(FacesTest, ColourSettingColoursDigitsLabelsAndBattery)
{
    launch({{SETTING_CLOCK_LCD_COLOR, QStringLiteral("Orange LCD")}});
    // Written as the same byte fractions the colour uses, because the comparison is exact.
    const platform::Color orange = platform::Color::rgba(1.0, 143 / 255.0, 51 / 255.0, 1.0);
    EXPECT_EQ(LCDDigitView::LCDColor(), QStringLiteral("Orange LCD"));
    EXPECT_EQ(face()->lblDate()->textColor(), orange);
    EXPECT_EQ(face()->lblAM()->textColor(), orange);
    EXPECT_EQ(face()->btnInfo()->backgroundColor(), orange);
    // The battery fill takes the LCD colour at alpha 0.85.
    EXPECT_EQ(face()->viewBatteryInternal()->backgroundColor(), orange.withAlpha(0.85));
    // The icons are masks the colour shows through; around them, the face.
    EXPECT_TRUE(face()->imgViewAlarm()->contentMasksBackground());
    EXPECT_TRUE(face()->imgViewBattery()->contentMasksBackground());
    EXPECT_TRUE(face()->btnInfo()->contentMasksBackground());
    EXPECT_FALSE(face()->digitHH2()->currentCell().isNull());

    // An unknown colour: labels keep their colour, the battery goes black,
    // and no strip is found.
    launch({{SETTING_CLOCK_LCD_COLOR, QStringLiteral("Mauve LCD")}});
    EXPECT_EQ(face()->viewBatteryInternal()->backgroundColor(), platform::Color::rgba(0, 0, 0, 0.85));
    EXPECT_TRUE(face()->digitHH2()->currentCell().isNull());
}

TEST_F(FacesTest, BatteryDisplayAndUnknownLevel)
{
    struct Case {
        float level;
        double width;
        const char* text;
    };
    // Width is the level times 18 points. 0.5 gives 9, and 0.999 gives 17.982 while the text
    // truncates to 99%. An unknown level of -1 shows as 70%, which is 12.6 wide.
    const Case cases[] = {{0.5f, 9.0, "50%"}, {1.0f, 18.0, "100%"}, {0.999f, 17.982, "99%"}, {-1.0f, 12.6, "70%"}};
    launch();
    for (const Case& c : cases) {
        battery.level = c.level;
        face()->batteryLevelDidChange();
        EXPECT_NEAR(face()->viewBatteryInternal()->frame().width(), c.width, 1e-3);
        EXPECT_EQ(face()->lblBattery()->text(), QLatin1String(c.text));
    }
    // Turning the display off hides both the text and the icon at the next viewWillJustShow.
    SettingsManager::updateSettingForKey(SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("0"));
    face()->viewWillJustShow(1);
    EXPECT_TRUE(face()->lblBattery()->isHidden());
    EXPECT_TRUE(face()->imgViewBattery()->isHidden());
}

TEST_F(FacesTest, TickRedrawsOnlyChangedCells)
{
    launch();
    // From 10:20:30, one second later only SS2 changes, to 1. The date label still has a single
    // rendering because its text stays the same.
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(10, 20, 30)));
    face()->timerUpdateTime_Fired();
    testsupport::flushEvents();
    const int hourBefore = face()->digitHH1()->digit();
    clock.advanceSeconds(1);
    face()->timerUpdateTime_Fired();
    EXPECT_EQ(face()->digitHH1()->digit(), hourBefore);
    EXPECT_EQ(face()->digitSS2()->digit(), 1);
    EXPECT_EQ(face()->lblDate()->renderCount(), 1); // the weekday text did not change
}

TEST_F(FacesTest, LayoutsFollowTheFrameTables)
{
    struct Case {
        bool tall;
        int orientation;
        bool vertical;
        QRectF hh1, colon1, info, overlayView;
        int colonCell;
    };
    // The view's size shows the turn: 1 is upright at 320 x 480, while 3 and 4 lie on their sides
    // at 480 x 320. The tall screen adds 88 points to the long side. Vertical mode uses colon cell
    // 12 upright but 11 on its side.
    const Case cases[] = {
        {false, 1, false, {10, 223, 62, 80}, {109, 223, 62, 80}, {292, 452, 28, 28}, {0, 0, 320, 480}, 11},
        {true, 1, false, {10, 223, 62, 80}, {109, 223, 62, 80}, {292, 540, 28, 28}, {0, 0, 320, 568}, 11},
        {false, 1, true, {75, 127, 92, 115}, {226, 159, 62, 80}, {292, 452, 28, 28}, {0, 0, 320, 480}, 12},
        {false, 3, false, {10, 103, 98, 126}, {173, 103, 98, 126}, {452, 292, 28, 28}, {0, 0, 480, 320}, 11},
        {true, 4, true, {55, 103, 98, 126}, {218, 103, 98, 126}, {540, 292, 28, 28}, {0, 0, 568, 320}, 11},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fixture, because the tall screen and vertical mode are passed to
        // launch.
        TearDown();
        SetUp();
        launch({{SETTING_CLOCK_LCD_VERTICAL_MODE, c.vertical ? QStringLiteral("1") : QStringLiteral("0")}}, c.tall);
        ASSERT_TRUE(platform::rotateInterfaceOrientation(c.orientation));
        EXPECT_EQ(face()->digitHH1()->frame(), c.hh1);
        EXPECT_EQ(face()->digitColon1()->frame(), c.colon1);
        EXPECT_EQ(face()->digitColon1()->digit(), c.colonCell);
        EXPECT_EQ(face()->btnInfo()->frame(), c.info);
        EXPECT_EQ(face()->view()->frame(), c.overlayView);
        EXPECT_EQ(face()->viewOverlay()->frame(), c.overlayView);
        EXPECT_EQ(overlay()->view()->frame(), c.overlayView);
        // The root view is compared by size only.
        EXPECT_EQ(root()->view()->frame().size(), c.overlayView.size());
    }
}

// A tick puts the cells it changed on the screen before it returns, and
// leaves nothing for the event loop to wake up for again: dimmed or not, at
// any scale of the screen of points, and still right where an alert lies
// over the face.
TEST_F(FacesTest, ATickDrawsItsChangedCellsAtOnce)
{
    launch();
    QWidget* window = face()->view()->window();
    const QSize phone = window->size();
    // Restores the window's size and puts the point scale back to 1 on every way out, including an
    // ASSERT's early return.
    struct ScaleBack {
        QWidget* window;
        QSize size;
        ~ScaleBack()
        {
            window->resize(size);
            platform::View::setPointScale(1.0);
        }
    } scaleBack{window, phone};
    // Counts paint events that reach the face's view and lets each one through.
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    face()->view()->installEventFilter(&counter);
    const struct {
        QSize window;
        double dimmed;
        bool alert;
    } cases[] = {{phone, 0.0, false}, {phone, 0.5, false}, {QSize(1280, 720), 0.3, false}, {phone, 0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << " dimmed " << c.dimmed << " alert " << c.alert);
        window->resize(c.window);
        face()->viewOverlay()->setAlpha(c.dimmed);
        platform::AlertView* alert = nullptr;
        if (c.alert) {
            alert = new platform::AlertView(QStringLiteral("T"), QStringLiteral("M"), nullptr, QStringLiteral("OK"), {});
            alert->show();
        }
        clock.set(QDateTime(QDate(2024, 3, 4), QTime(9, 5, 7)));
        face()->timerUpdateTime_Fired();
        // Pending paints are settled first, so the copy taken before the tick is what the screen
        // already showed.
        testsupport::flushEvents();
        // The backing store's image is what the window shows. If the platform paints elsewhere,
        // the cast fails and the assert stops the test.
        auto* screen = dynamic_cast<QImage*>(window->backingStore()->paintDevice());
        ASSERT_TRUE(screen);
        const QImage before = screen->copy();

        clock.set(QDateTime(QDate(2024, 3, 4), QTime(9, 5, 8)));
        counter.paints = 0;
        face()->timerUpdateTime_Fired();
        // Copied before sendPostedEvents, so the image holds only what the tick itself drew.
        const QImage shown = screen->copy();
        QCoreApplication::sendPostedEvents();
        // Paints are counted only when no alert is up; with an alert, only the resulting image is
        // checked.
        if (!c.alert)
            EXPECT_EQ(counter.paints, 0) << "the face draws its cells itself";
        EXPECT_NE(shown, before);
        // grab() repaints the window from scratch, so equal images mean the direct drawing matches
        // a full repaint.
        EXPECT_EQ(shown, window->grab().toImage());
        // 9:05:08 is an even second, so the second colon is off.
        EXPECT_TRUE(face()->digitColon2()->isBlinkedOff());
        // The alert is dismissed within the case, so the next case starts without one.
        if (alert)
            alert->dismissWithClickedButtonIndex(0);
    }
}

// A cell the face draws still leaves the screen when it is hidden.
TEST_F(FacesTest, AHiddenCellIsGoneAtTheNextPaint)
{
    launch();
    QWidget* window = face()->view()->window();
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(10, 20, 37)));
    face()->timerUpdateTime_Fired();
    testsupport::flushEvents();
    const QImage withColon = window->grab().toImage();
    // Hiding the first colon, a cell the face draws, has to change the backing store at the next
    // paint, and the result has to match a fresh grab.
    face()->digitColon1()->setHidden(true);
    testsupport::flushEvents();
    const QImage shown = dynamic_cast<QImage*>(window->backingStore()->paintDevice())->copy();
    EXPECT_NE(shown, withColon);
    EXPECT_EQ(shown, window->grab().toImage());
}

// The face's view draws the digit cells in its own painter; drawn that way,
// a tick and an orientation look exactly as cells drawing themselves.
TEST_F(FacesTest, CellsDrawnByTheFaceLookAsCellsDrawnByThemselves)
{
    launch();
    QWidget* window = face()->view()->window();
    // Switches all eight cells between being drawn by the face's view and drawing themselves, then
    // grabs the window.
    auto drawnBy = [&](bool parent) {
        for (LCDDigitView* d : {face()->digitHH1(), face()->digitHH2(), face()->digitMM1(), face()->digitMM2(),
                                face()->digitSS1(), face()->digitSS2(), face()->digitColon1(), face()->digitColon2()})
            d->setDrawnBySuperview(parent);
        return window->grab().toImage();
    };
    // Both turns are tested, at an odd and an even second, so both states of the second colon are
    // compared.
    for (int orientation : {1, 3}) {
        ASSERT_TRUE(platform::rotateInterfaceOrientation(orientation));
        for (QTime t : {QTime(10, 20, 37), QTime(10, 20, 38)}) {
            clock.set(QDateTime(QDate(2024, 3, 4), t));
            face()->timerUpdateTime_Fired();
            testsupport::flushEvents();
            const QImage byFace = drawnBy(true);
            EXPECT_EQ(byFace, drawnBy(false)) << "orientation " << orientation << " at " << qPrintable(t.toString());
        }
    }
}
