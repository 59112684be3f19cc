/*
 * Tests the alarm sound and music selector, the time picker, the name editor and the date picker
 * wheels by driving them as a user would. Each test pushes its screen over a root screen with
 * show() and closes it with leave(). The selector reports to its delegate on leave(), which is
 * when the tests check what MusicChoice recorded. SetUp points the music folder at a temporary
 * directory and copies one bundled sound into it under three names, so the music library lists
 * three songs. TearDown deletes the navigation stack, stops the shared music player and clears the
 * config overrides.
 */
#include "ScreensFixture.h"

#include "Classes/AlarmMusicSelectorViewController.h"
#include "engine/DateTimeFormatter.h"
#include "Classes/TextEditViewController.h"
#include "Classes/TimePickerViewController.h"

#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Config.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicPlayer.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/TextField.h"

#include "tests/common/SoundFixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Stores each report as one list of type, sound, music and shuffle ("1" or "0"), so a test can
// compare a whole report with a single QStringList.
struct MusicChoice : AlarmMusicSelectorViewControllerDelegate {
    void didSelectMusicType(int type, const QString& sound, const QString& music, bool shuffle) override
    {
        reports << QStringList{QString::number(type), sound, music, shuffle ? "1" : "0"};
    }
    QList<QStringList> reports;
};

class Screens : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        // The override is set before the copies are made and before the library is read, so songs
        // holds the three files copied here; the first test asserts that there are three.
        platform::Config::setOverride(QStringLiteral("music_dir"), folder.path());
        for (const char* f : {"a.wav", "b.wav", "c.wav"})
            QFile::copy(platform::Resources::pathForResource(QStringLiteral("Cuckoo"), QStringLiteral("wav")),
                        folder.path() + '/' + QString::fromLatin1(f));
        // Tests index songs[0..2] in the order the library returns them and build their expected
        // music strings from these items.
        songs = platform::MusicLibrary::allItems();
    }
    void TearDown() override
    {
        // nav is a QPointer, so it is null after a test has already deleted it (as the ring test
        // does), and this delete then does nothing.
        delete nav;
        // The music player is shared by the whole application, so a song preview left playing
        // would carry into the next test.
        platform::MusicPlayer::applicationMusicPlayer().stop();
        platform::Config::clearOverrides();
        ScreensTest::TearDown();
    }

    // Shows the screen pushed over a root screen, as the editor pushes it.
    template <typename T>
    T* show(T* screen)
    {
        // The root screen gets its view loaded and its appearance calls before the push, so the
        // pushed screen appears above a screen already on show, and leave() can pop it.
        nav = new platform::NavigationController(new platform::ViewController);
        nav->view();
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
        nav->pushViewController(screen, false);
        // Lets queued events run so the pushed screen has loaded and laid out its table before the
        // test reads it.
        testsupport::flushEvents();
        return screen;
    }
    void leave()
    {
        // Popping the screen is what makes the selector and the pickers report to their delegates;
        // the tests expect no report before this.
        nav->popViewControllerAnimated(false);
        testsupport::flushEvents();
    }
    // Sets the type, sound and music string before the screen is shown, so it opens with them
    // already selected; its reports go to choice.
    AlarmMusicSelectorViewController* selector(int type, const QString& sound, const QString& music)
    {
        auto* s = new AlarmMusicSelectorViewController;
        s->setAlarmMusicType(type);
        s->setSelectedSound(sound);
        s->setSelectediPodMusic(music);
        s->setDelegate(&choice);
        return show(s);
    }

    QTemporaryDir folder;
    QList<platform::MediaItem> songs;
    QPointer<platform::NavigationController> nav;
    MusicChoice choice;
};

TEST_F(Screens, SongsChosenInThePickerBecomeTheMusicStringAndRemovingAllReportsNone)
{
    // The three copies made in SetUp.
    ASSERT_EQ(songs.size(), 3);
    AlarmMusicSelectorViewController* s = selector(1, QStringLiteral("Classic"), QString());
    // Segment 2 chooses music and changes alarmMusicType at once; with no songs, the first row
    // offers "Select Music".
    s->segMusicType()->selectSegmentByUser(2);
    EXPECT_EQ(s->alarmMusicType(), 2);
    EXPECT_EQ(cell(s, 0, 0)->textLabel()->text(), QStringLiteral("Select Music"));

    // Tapping the first row presents a media picker wrapped in its own navigation controller.
    s->tableView()->userSelectRowAtIndexPath({0, 0});
    auto* pickerNav = qobject_cast<platform::NavigationController*>(s->presentedViewController());
    ASSERT_TRUE(pickerNav);
    auto* picker = qobject_cast<platform::MediaPickerController*>(pickerNav->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->prompt(), QStringLiteral("Choose one or more songs"));
    EXPECT_TRUE(picker->allowsPickingMultipleItems());
    EXPECT_TRUE(choice.reports.isEmpty()) << "the picker covering the screen reports nothing";

    // Row 2 is tapped before row 0, yet the expected string lists songs[0] before songs[2].
    picker->tableView()->userSelectRowAtIndexPath({0, 2});
    picker->tableView()->userSelectRowAtIndexPath({0, 0});
    picker->done();
    testsupport::flushEvents();
    EXPECT_FALSE(s->presentedViewController());
    // The music string is the chosen songs' persistent IDs joined by commas, here the IDs of
    // songs[0] and songs[2]. Both the stored string and the string rebuilt from the local
    // collection must equal it.
    const QString both = QStringLiteral("%1,%2").arg(songs[0].persistentID).arg(songs[2].persistentID);
    EXPECT_EQ(s->selectediPodMusic(), both);
    EXPECT_EQ(AlarmsManager::getiPodMusicStringFromMediaItemCollection(s->localMediaItemCollection()), both);
    // Section 2 holds one row per chosen song (two here) under the header "Playlist", and the
    // first row now reads "Change Music".
    EXPECT_EQ(s->tableView()->numberOfRowsInSection(2), 2);
    EXPECT_EQ(s->tableViewTitleForHeaderInSection(s->tableView(), 2), QStringLiteral("Playlist"));
    EXPECT_EQ(cell(s, 0, 0)->textLabel()->text(), QStringLiteral("Change Music"));
    // Each song's remove button shows a mark: red round its middle, clear
    // at its corners.
    auto* remove = qobject_cast<platform::Button*>(cell(s, 2, 1)->accessoryView());
    ASSERT_TRUE(remove);
    const platform::Image mark = remove->imageForState(platform::Button::StateNormal);
    ASSERT_FALSE(mark.isNull());
    // The mark measures 30×30 in points, while the QImage below is in pixels.
    EXPECT_EQ(mark.size(), QSizeF(30, 30));
    const QImage pixels = mark.image();
    // Samples 6 points left of the centre, converted to pixels by mark.scale(); that spot must be
    // strongly red and fully opaque, while pixel (0, 0) in the corner must be fully transparent.
    const QColor middle = pixels.pixelColor(pixels.width() / 2 - int(6 * mark.scale()), pixels.height() / 2);
    EXPECT_TRUE(middle.red() > 200 && middle.green() < 100 && middle.alpha() == 255) << qPrintable(middle.name(QColor::HexArgb));
    EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0);

    // Cancelling a second pick keeps the songs; a new pick replaces them.
    s->tableView()->userSelectRowAtIndexPath({0, 0});
    auto* second = qobject_cast<platform::MediaPickerController*>(
        qobject_cast<platform::NavigationController*>(s->presentedViewController())->topViewController());
    // Cancelling leaves the earlier two songs in place.
    second->cancel();
    testsupport::flushEvents();
    EXPECT_EQ(s->selectediPodMusic(), both);
    s->tableView()->userSelectRowAtIndexPath({0, 0});
    second = qobject_cast<platform::MediaPickerController*>(
        qobject_cast<platform::NavigationController*>(s->presentedViewController())->topViewController());
    // A finished pick of row 1 alone replaces the list: the string becomes the single ID of
    // songs[1].
    second->tableView()->userSelectRowAtIndexPath({0, 1});
    second->done();
    testsupport::flushEvents();
    EXPECT_EQ(s->selectediPodMusic(), QString::number(songs[1].persistentID));

    // Playing a song, then removing it, stops the player.
    platform::MusicPlayer& player = platform::MusicPlayer::applicationMusicPlayer();
    // Tapping a song row in section 2 previews it through the shared application music player.
    s->tableView()->userSelectRowAtIndexPath({2, 0});
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.nowPlayingItem(), songs[1]);
    // Removing the only song while it plays stops the player and empties the music string.
    s->btnRemoveMusic_Tapped(0);
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Stopped);
    EXPECT_TRUE(s->selectediPodMusic().isEmpty());
    EXPECT_EQ(s->tableView()->numberOfRowsInSection(1), 0);

    leave();
    // Exactly one report, made on leave(). Its type is "0" although the screen showed music,
    // because no songs remain; the sound "Classic" passed at opening is kept.
    ASSERT_EQ(choice.reports.size(), 1);
    EXPECT_EQ(choice.reports[0], (QStringList{"0", "Classic", "", "0"})) << "music type with no songs reports none";
}

TEST_F(Screens, SoundRowsTickAndPreviewAndNoneKeepsThePreviousChoice)
{
    // The sound name matches no row, and the music string "42" is never touched by this test, so
    // it must come back unchanged in the report.
    AlarmMusicSelectorViewController* s = selector(1, QStringLiteral("Not a sound"), QStringLiteral("42"));
    const QStringList& sounds = am().allAlarmSounds();
    ASSERT_GT(sounds.size(), 3);
    for (int r = 0; r < sounds.size(); ++r)
        EXPECT_EQ(cell(s, 0, r)->accessoryType(), platform::TableViewCell::AccessoryNone) << "a sound outside the list ticks nothing";

    // Tapping a sound row ticks it, makes it the selected sound and starts a preview on the
    // screen's own audio player.
    s->tableView()->userSelectRowAtIndexPath({0, 3});
    EXPECT_EQ(s->selectedSound(), sounds[3]);
    EXPECT_EQ(cell(s, 0, 3)->accessoryType(), platform::TableViewCell::AccessoryCheckmark);
    ASSERT_TRUE(s->avAudioPlayer());
    EXPECT_TRUE(s->avAudioPlayer()->isPlaying());
    // Tapping the same row toggles the preview off and on, while the tick stays on that row.
    s->tableView()->userSelectRowAtIndexPath({0, 3});
    EXPECT_FALSE(s->avAudioPlayer()->isPlaying()) << "a second tap stops the preview";
    EXPECT_EQ(cell(s, 0, 3)->accessoryType(), platform::TableViewCell::AccessoryCheckmark);
    s->tableView()->userSelectRowAtIndexPath({0, 3});
    EXPECT_TRUE(s->avAudioPlayer()->isPlaying()) << "tapping it when silent plays it again";

    // Segment 0 (None) stops the preview and empties the table of sections.
    s->segMusicType()->selectSegmentByUser(0);
    EXPECT_FALSE(s->avAudioPlayer()->isPlaying());
    EXPECT_EQ(s->tableView()->numberOfSections(), 0);
    leave();
    ASSERT_EQ(choice.reports.size(), 1);
    // The report says type 0 but still carries sounds[3] and "42", so choosing None keeps the
    // previous sound and music.
    EXPECT_EQ(choice.reports[0], (QStringList{"0", sounds[3], "42", "0"}));
}

// A preview that cannot be heard says so under the top bar, naming the
// sound and why, as the ringing screen does; the line goes when another
// preview plays, or when the screen closes.
TEST_F(Screens, APreviewThatCannotBeHeardSaysSoUntilAnotherPlaysOrTheScreenCloses)
{
    const QStringList& sounds = am().allAlarmSounds();
    ASSERT_GT(sounds.size(), 5);
    // The window is shown and exposed so that visibility checks and window->grab() reflect what is
    // actually drawn.
    AlarmMusicSelectorViewController* s = selector(1, sounds[0], QString());
    QWidget* window = nav->view();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // viewPreviewUnheard() can be null before any preview has failed, so the lambda checks it
    // before reading its visibility.
    const auto lineShown = [s] { return s->viewPreviewUnheard() && s->viewPreviewUnheard()->isVisible(); };
    const auto shownText = [s] { return s->lblPreviewUnheard()->text().toStdString(); };
    EXPECT_FALSE(lineShown());

    // Held in an optional so emplace() can later swap in other outputs; the empty list stands for
    // no sound output at all.
    std::optional<testsupport::ScopedSoundOutputs> outputs(std::in_place, QList<QByteArray>{});
    s->tableView()->userSelectRowAtIndexPath({0, 3});
    // The line may appear some time after the tap, so the test waits for up to 10000 ms.
    ASSERT_TRUE(testsupport::waitUntil(lineShown, 10000)) << "said on the screen";
    EXPECT_EQ(shownText(), "\"" + sounds[3].toStdString() + "\" cannot be heard: no sound output was found.");
    // Drawn over the list under the bar, as a person sees it: below the
    // None/Sounds/Music switch while the list is at its top, right under the
    // bar once it scrolls.
    const auto inWindow = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    const QRect bar = inWindow(nav->navigationBar());
    // At offset 0 the strip must start on the first pixel row below the switch's container, since
    // QRect::bottom() is top + height − 1. At offset 200 it must start directly under the
    // navigation bar.
    for (const double scrolled : {0.0, 200.0}) {
        SCOPED_TRACE(scrolled);
        s->tableView()->setContentOffset(QPointF(0, scrolled));
        const QRect strip = inWindow(s->viewPreviewUnheard());
        if (scrolled == 0)
            EXPECT_EQ(strip.top(), inWindow(s->segMusicType()->parentWidget()).bottom() + 1);
        else
            EXPECT_EQ(strip.top(), bar.bottom() + 1);
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // When SCREENS_SCREENSHOT_DIR is set, the grab for each offset is saved there for
        // inspection.
        if (const QString dir = qEnvironmentVariable("SCREENS_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(QDir(dir).filePath(QStringLiteral("preview-unheard-%1.png").arg(scrolled)));
        // Pixels with gray below 90 count as dark and above 200 as light. More than half of the
        // strip must be dark (its background), and over 50 pixels must be light (its text).
        int dark = 0, light = 0;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x) {
                dark += qGray(shot.pixel(x, y)) < 90;
                light += qGray(shot.pixel(x, y)) > 200;
            }
        EXPECT_GT(dark, strip.width() * strip.height() / 2) << "the dark strip";
        EXPECT_GT(light, 50) << "its white text";
    }

    // Another preview that is heard: the line goes.
    outputs.emplace(QList<QByteArray>{QByteArrayLiteral("speakers")});
    s->tableView()->userSelectRowAtIndexPath({0, 4});
    EXPECT_FALSE(lineShown()) << "gone with the preview it spoke of";
    testsupport::flushEvents();
    EXPECT_FALSE(lineShown());

    // Unheard again, then the screen closes.
    outputs.emplace(QList<QByteArray>{});
    s->tableView()->userSelectRowAtIndexPath({0, 5});
    ASSERT_TRUE(testsupport::waitUntil(lineShown, 10000));
    EXPECT_EQ(shownText(), "\"" + sounds[5].toStdString() + "\" cannot be heard: no sound output was found.");
    // A QPointer because closing the screen may delete the strip; the check passes if it is either
    // deleted or hidden.
    QPointer<platform::View> line = s->viewPreviewUnheard();
    leave();
    EXPECT_TRUE(!line || line->isHidden()) << "gone with the screen";
}

// A preview that plays as a ring starts ends there and then, at the sound
// server too: the ring is heard alone, not over up to seven seconds of a
// sound or a list of songs.
TEST_F(Screens, APreviewPlayingAsARingStartsEndsAtOnce)
{
    // HeardStreams counts streams at the sound server; if it cannot watch them, the test stops
    // here with the reason.
    testsupport::ScopedSoundOutputs outputs;
    testsupport::HeardStreams server;
    ASSERT_TRUE(server.watching()) << server.failure().toStdString();
    platform::MusicPlayer& music = platform::MusicPlayer::applicationMusicPlayer();
    // The music string lists all three songs, so the song case has a row to tap in section 2.
    const QString allSongs = AlarmsManager::getiPodMusicStringFromMediaItemCollection(platform::MediaItemCollection{songs});
    // Each case gives a label, the type to open the selector with, the row to tap and a test for
    // whether that preview is still playing.
    struct Case {
        const char* preview;
        int type;
        platform::IndexPath row;
        std::function<bool(AlarmMusicSelectorViewController*)> playing;
    } cases[] = {
        {"the longest sound's", 1, {0, int(am().allAlarmSounds().indexOf(QStringLiteral("Lullaby")))},
         [](AlarmMusicSelectorViewController* s) { return s->avAudioPlayer() && s->avAudioPlayer()->isPlaying(); }},
        {"a song's", 2, {2, 0},
         [&music](AlarmMusicSelectorViewController*) { return music.playbackState() == platform::MusicPlayer::PlaybackState::Playing; }},
    };
    // Each case fires an alarm at its own time, 07:30 and then 07:31.
    int minute = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preview);
        AlarmMusicSelectorViewController* s = selector(c.type, QStringLiteral("Bell"), allSongs);
        // Streams made before the tap are excluded, so the wait requires exactly one new stream
        // alive and exactly one stream in total.
        const int made = server.everMade();
        s->tableView()->userSelectRowAtIndexPath(c.row);
        ASSERT_TRUE(c.playing(s));
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1 && server.now() == 1; },
                                           testsupport::kBusyMs))
            << "the preview is heard";

        // After the alarm fires, exactly one stream made since beforeRing must be alive, and none
        // of the streams made between the tap and the ring.
        const int beforeRing = server.everMade();
        const platform::ManagedObjectPtr alarm = add(timed(QTime(7, minute++)));
        am().fireAlarm(alarm);
        ASSERT_FALSE(c.playing(s)) << "the ring's start ends the preview";
        ASSERT_TRUE(am().avAudioPlayer() && am().avAudioPlayer()->isPlaying());
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(beforeRing) == 1 && server.now() == 1; },
                                           testsupport::kBusyMs))
            << server.now() << " streams";
        EXPECT_EQ(server.aliveAmongMadeAfter(made, beforeRing), 0) << "the preview's stream is gone";

        // The ring is stopped and nav is deleted here so the next case builds a fresh stack;
        // TearDown's delete is then skipped through the QPointer.
        am().stopAlarmWithID(id(alarm));
        leave();
        delete nav;
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; }, testsupport::kBusyMs)) << "all quiet again";
    }
}

TEST_F(Screens, TheTimePickerShowsAndReportsThePickedTime)
{
    // The picker's frame starts at y 200 on a normal screen and at y 288 on a tall one, 88 points
    // lower; tall mode is reset afterwards.
    for (bool tall : {false, true}) {
        platform::Application::shared().setTallScreen(tall);
        TimePickerViewController p;
        p.view();
        EXPECT_EQ(p.datePicker()->frame(), QRectF(0, tall ? 288 : 200, 320, 216));
    }
    platform::Application::shared().setTallScreen(false);

    struct Recorder : TimePickerViewControllerDelegate {
        void didEndPickingTime(const QDateTime& d) override { times << d.time(); }
        QList<QTime> times;
    } recorder;
    auto* p = new TimePickerViewController;
    // The picker opens at 07:30, and the table row shows that time in the current time format.
    p->setInitialDate(DateTimeFormatter::sharedInstance().getTimeComponentFromDate(QTime(7, 30)));
    p->setDelegate(&recorder);
    show(p);
    const auto text = [](const QTime& t) { return DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(t); };
    EXPECT_EQ(p->dateTableView()->cellForRowAtIndexPath({0, 0})->detailTextLabel()->text(), text(QTime(7, 30)));
    // Turning the minute wheel on by 31 from :30 gives :01 without carrying into the hour, and the
    // hour wheel back by one gives 06:01.
    p->datePicker()->turnWheel(platform::DatePicker::MinuteWheel, 31);
    p->datePicker()->turnWheel(platform::DatePicker::HourWheel, -1);
    EXPECT_EQ(p->dateTableView()->cellForRowAtIndexPath({0, 0})->detailTextLabel()->text(), text(QTime(6, 1)))
        << "the row follows the wheels at once; each wheel turns on its own";
    leave();
    // One report, made on leave(), carrying the last time shown.
    EXPECT_EQ(recorder.times, QList<QTime>{QTime(6, 1)});
}

TEST_F(Screens, TheNameEditorReportsItsTextAlsoWhenEmptied)
{
    struct Recorder : TextEditViewControllerDelegate {
        void didEndTextEditingWithText(const QString& t) override { texts << t; }
        QStringList texts;
    } recorder;
    // The editor opens over a screen on a window in front, where another
    // widget has the keyboard.
    nav = new platform::NavigationController(new platform::ViewController);
    nav->view()->resize(320, 480);
    auto* other = new QLineEdit(nav->topViewController()->view());
    nav->viewWillAppear(false);
    nav->viewDidAppear(false);
    nav->view()->show();
    nav->view()->activateWindow();
    // The window must be active before setFocus() and before the push, or focus would not move as
    // a user sees it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(nav->view()));
    other->setFocus();
    auto* e = new TextEditViewController;
    e->setText(QStringLiteral("Wake"));
    e->setDelegate(&recorder);
    nav->pushViewController(e, false);
    testsupport::flushEvents();
    EXPECT_EQ(e->txtField()->text(), QStringLiteral("Wake"));
    EXPECT_EQ(e->txtField()->frame().height(), 41.0);
    EXPECT_TRUE(e->txtField()->isFirstResponder());
    // Typing goes to the field at once.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(e->txtField()->lineEdit()));
    // The keys go to whatever widget has focus; the cursor is at the end, so "Wake" becomes "Wake
    // up".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" up"));
    EXPECT_EQ(e->txtField()->text(), QStringLiteral("Wake up"));
    // Clearing the field and leaving must still report once, with the empty string.
    e->txtField()->setText(QString());
    leave();
    EXPECT_EQ(recorder.texts, QStringList{QString()});
}

TEST_F(Screens, ThePickerWheelsTurnByClickAndByMouseWheel)
{
    platform::View host(QRectF(0, 0, 320, 216));
    auto* picker = new platform::DatePicker(QRectF(0, 0, 320, 216), &host);
    picker->setUses24HourClock(true);
    host.show();
    // mid is half of the 216-point height, the centre of the middle row; both rows and positions
    // are in points.
    const double row = platform::DatePicker::kRowHeight, mid = 108;
    // The 24-hour picker has two wheels: hours on the left half, minutes on the right.
    struct Case {
        const char* what;
        bool click;       // a click at the row, else a wheel turn over it
        double x, y;      // where, in points
        int delta;        // wheel: eighths of a degree (120 a notch, away from the user positive)
        QTime expected;   // from 07:30
    } cases[] = {
        {"click two rows below the middle of the minutes", true, 240, mid + 2 * row, 0, QTime(7, 32)},
        {"click a row above the middle of the hours", true, 80, mid - row, 0, QTime(6, 30)},
        {"click the middle row", true, 240, mid, 0, QTime(7, 30)},
        {"a notch away turns back a minute", false, 240, mid, 120, QTime(7, 29)},
        {"two notches towards turns on two hours", false, 80, mid, -240, QTime(9, 30)},
        {"half a notch turns nothing yet", false, 240, mid, 60, QTime(7, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from 07:30 and gets a fresh change counter.
        picker->setDate(QDateTime(QDate(2024, 6, 3), QTime(7, 30)));
        int changes = 0;
        QObject guard;
        // The value-changed target is tied to guard, which lives only for this iteration.
        picker->addTarget(&guard, [&](platform::Control*) { ++changes; }, platform::Control::EventValueChanged);
        // Case positions are in points; mouse and wheel events need widget pixels.
        const QPoint at = platform::View::pixelsFromPoints(QRectF(c.x, c.y, 0, 0)).topLeft().toPoint();
        if (c.click) {
            QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            // The pixel delta is zero and the angle delta is (0, delta), so only the notch count
            // drives the wheel.
            QWheelEvent e(at, picker->mapToGlobal(at), QPoint(), QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(picker, &e);
        }
        EXPECT_EQ(picker->date().time(), c.expected);
        // A case that changes the time must fire exactly one value-changed event; clicking the
        // middle row or turning half a notch must fire none.
        EXPECT_EQ(changes, c.expected == QTime(7, 30) ? 0 : 1);
    }
}

} // namespace
