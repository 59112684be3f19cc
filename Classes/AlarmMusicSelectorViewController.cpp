/*
 * Runs the alarm sound chooser. A three-way segmented control in the table header picks nothing, a
 * built-in sound or library songs, and the table's sections and rows follow alarmMusicType_. Sound
 * rows move the checkmark and play a preview through a new AudioPlayer. Song rows play or stop the
 * application music player, and each song's remove button rebuilds the list through
 * updateMediaItemList, which also re-encodes selectediPodMusic_. When the view disappears for any
 * reason other than the song picker, both players stop and the choice goes to the delegate; a
 * starting alarm ring also stops both players.
 */
#include "Classes/AlarmMusicSelectorViewController.h"

#include "Classes/AlarmScreenHelpers.h"
#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"

#include "platform/media/AudioSession.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MusicPlayer.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Switch.h"

#include <algorithm>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {
// Each row kind has its own reuse identifier, so a sound, picker, shuffle or playlist cell is not
// recycled as another kind.
const QString kCellSound = QStringLiteral("AlarmMusicSelectorViewController-Cell-1");
const QString kCellSelectMusic = QStringLiteral("AlarmMusicSelectorViewController-Cell-2");
const QString kCellShuffle = QStringLiteral("AlarmMusicSelectorViewController-Cell-UISwitch-DefaultStyle");
const QString kCellPlaylist = QStringLiteral("AlarmMusicSelectorViewController-Cell-Playlist");
} // namespace

AlarmMusicSelectorViewController::AlarmMusicSelectorViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

AlarmMusicSelectorViewController::~AlarmMusicSelectorViewController()
{
    // Removes the ringing observer added in viewDidLoad, whose callback captures this, so it
    // cannot run on a destroyed screen.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void AlarmMusicSelectorViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    setTitle(QStringLiteral("Alarm Sound"));

    // The segment order None, Sounds, Music matches MusicType 0, 1, 2, so the selected index is
    // stored as the type directly.
    segMusicType_ = new platform::SegmentedControl({QStringLiteral("None"), QStringLiteral("Sounds"),
                                                    QStringLiteral("Music")});
    segMusicType_->setFrame(QRectF(10, 8, 300, 30));
    auto* header = new platform::View(QRectF(0, 0, 320, 46));
    header->addSubview(segMusicType_);
    segMusicType_->addTarget(this, [this](platform::Control*) { segMusicType_ValueChanged(); },
                             platform::Control::EventValueChanged);
    tableView()->setTableHeaderView(header);
    // The strip is built before the first placement; it is placed again on every scroll.
    previewUnheard_.build(tableView());
    placePreviewUnheard();
    connect(tableView(), &TableView::contentOffsetChanged, this, [this] { placePreviewUnheard(); });

    musicPlayerController_ = &platform::MusicPlayer::applicationMusicPlayer();
    // A screen opened with songs already chosen rebuilds the collection from the saved string and
    // queues it on the player.
    if (!selectediPodMusic_.isEmpty()) {
        localMediaItemCollection_ = AlarmsManager::getMediaItemCollectionFromiPodMusicString(selectediPodMusic_);
        musicPlayerController_->setQueueWithItemCollection(localMediaItemCollection_);
    }
    // Only a type from 0 to 2 selects a segment; any other value leaves none selected.
    if (alarmMusicType_ >= MusicTypeNone && alarmMusicType_ <= MusicTypeiPod)
        segMusicType_->setSelectedSegmentIndex(alarmMusicType_);
    if (alarmMusicType_ == MusicTypeiPod)
        tableView()->reloadData();
    viewWillDisappearDueToiPodWindow_ = false;
    platform::AudioSession::sharedInstance().setCategory(platform::AudioSession::CategoryPlayback);
    // A ring that starts over this screen is the only sound.
    platform::NotificationCenter::defaultCenter().addObserver(this, NOTIFICATION_ALARM_RINGING_STARTS,
                                                              [this](const platform::Notification&) {
                                                                  stopiPodMusic();
                                                                  stopSoundMusic();
                                                              });
}

void AlarmMusicSelectorViewController::viewWillDisappear(bool animated)
{
    TableViewController::viewWillDisappear(animated);
    // Here the song picker is covering the screen. Music is not stopped and nothing is reported,
    // and the flag is cleared so the next real disappearance reports.
    if (viewWillDisappearDueToiPodWindow_) {
        viewWillDisappearDueToiPodWindow_ = false;
        return;
    }
    stopiPodMusic();
    stopSoundMusic();
    // A music choice with no songs falls back to none, so the delegate never receives the music
    // type with an empty song string.
    if (alarmMusicType_ == MusicTypeiPod && selectediPodMusic_.isEmpty())
        alarmMusicType_ = MusicTypeNone;
    if (delegate_)
        delegate_->didSelectMusicType(alarmMusicType_, selectedSound_, selectediPodMusic_, shuffleiPodMusic_);
}

void AlarmMusicSelectorViewController::placePreviewUnheard()
{
    // Under the top bar, and below the switch above the list while that
    // shows; over the rows as they scroll.
    TableView* t = tableView();
    const double header = t->tableHeaderView() ? t->tableHeaderView()->frame().height() : 0.0;
    // Example: with a 46-high header, offset 0 puts the strip at y 46 and offset 30 puts it at 16.
    // Offset 100 clamps to 0, keeping the strip just under the top bar.
    previewUnheard_.place(QRectF(0, std::max(0.0, header - t->contentOffset().y()), t->bounds().width(), 44));
}

void AlarmMusicSelectorViewController::segMusicType_ValueChanged()
{
    stopiPodMusic();
    stopSoundMusic();
    // Switching type stops both players first, then rebuilds the sections for the new type.
    alarmMusicType_ = segMusicType_->selectedSegmentIndex();
    tableView()->reloadData();
}

void AlarmMusicSelectorViewController::stopiPodMusic()
{
    // The player is told to stop only while it is playing.
    if (musicPlayerController_ && musicPlayerController_->playbackState() == platform::MusicPlayer::PlaybackState::Playing)
        musicPlayerController_->stop();
}

void AlarmMusicSelectorViewController::stopSoundMusic()
{
    // Hiding the strip here means any stopped preview also clears the unheard notice.
    previewUnheard_.hide();
    if (avAudioPlayer_ && avAudioPlayer_->isPlaying())
        avAudioPlayer_->stop();
}

void AlarmMusicSelectorViewController::updateMediaItemList(const platform::MediaItemCollection& collection)
{
    // The local list, the player queue and the encoded string are updated together, so the
    // delegate receives the list shown on screen.
    localMediaItemCollection_ = collection;
    if (musicPlayerController_)
        musicPlayerController_->setQueueWithItemCollection(collection);
    selectediPodMusic_ = AlarmsManager::getiPodMusicStringFromMediaItemCollection(collection);
    tableView()->reloadData();
}

bool AlarmMusicSelectorViewController::sameSong(const platform::MediaItem& a, const std::optional<platform::MediaItem>& b)
{
    // Compares the persistent IDs by their decimal text; it is false when nothing is playing.
    return b && QString::number(a.persistentID).compare(QString::number(b->persistentID), Qt::CaseInsensitive) == 0;
}

void AlarmMusicSelectorViewController::btnRemoveMusic_Tapped(int tag)
{
    // The tag is the row captured when the cell was built; one that falls outside the current list
    // does nothing.
    if (tag < 0 || tag >= localMediaItemCollection_.count())
        return;
    // Stops the player if the song being removed is the one playing now.
    if (musicPlayerController_ && sameSong(localMediaItemCollection_.items.at(tag), musicPlayerController_->nowPlayingItem()))
        musicPlayerController_->stop();
    // Removes the song from a copy, then applies the copy, so queue, string and rows all change
    // together.
    platform::MediaItemCollection rest = localMediaItemCollection_;
    rest.items.removeAt(tag);
    updateMediaItemList(rest);
}

void AlarmMusicSelectorViewController::mediaPickerDidPickMediaItems(platform::MediaPickerController*,
                                                                    const platform::MediaItemCollection& collection)
{
    // The picked collection replaces the whole list rather than adding to it.
    dismissViewController(true);
    updateMediaItemList(collection);
}

void AlarmMusicSelectorViewController::mediaPickerDidCancel(platform::MediaPickerController*)
{
    dismissViewController(true);
}

int AlarmMusicSelectorViewController::numberOfSectionsInTableView(TableView*)
{
    // No sound type gives zero sections, leaving only the header control.
    switch (alarmMusicType_) {
    case MusicTypeSound:
        return 1;
    case MusicTypeiPod:
        return 3;
    default:
        return 0;
    }
}

int AlarmMusicSelectorViewController::tableViewNumberOfRowsInSection(TableView*, int section)
{
    if (alarmMusicType_ == MusicTypeSound)
        return int(AlarmsManager::sharedInstance().allAlarmSounds().size());
    if (alarmMusicType_ != MusicTypeiPod)
        return 0;
    // Music layout: section 0 is the picker row, section 1 is the shuffle row (present only once
    // songs exist), and section 2 has one row per song.
    switch (section) {
    case 0:
        return 1;
    case 1:
        return localMediaItemCollection_.isEmpty() ? 0 : 1;
    case 2:
        return localMediaItemCollection_.count();
    }
    return 0;
}

QString AlarmMusicSelectorViewController::tableViewTitleForHeaderInSection(TableView*, int section)
{
    // The "Playlist" header shows only when there are songs to list under it.
    if (alarmMusicType_ == MusicTypeiPod && section == 2 && !localMediaItemCollection_.isEmpty())
        return QStringLiteral("Playlist");
    return QString();
}

TableViewCell* AlarmMusicSelectorViewController::tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    if (alarmMusicType_ == MusicTypeSound) {
        TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellSound);
        const QString sound = AlarmsManager::sharedInstance().allAlarmSounds().value(ip.row);
        cell->textLabel()->setText(sound);
        // The row matching selectedSound_ gets the checkmark and is remembered, so a later tap
        // elsewhere knows which mark to clear.
        if (sound == selectedSound_) {
            cell->setAccessoryType(TableViewCell::AccessoryCheckmark);
            lastSelectedSoundIndex_ = ip.row;
        } else {
            cell->setAccessoryType(TableViewCell::AccessoryNone);
        }
        return cell;
    }
    if (ip.section == 0) {
        TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellSelectMusic);
        cell->textLabel()->setText(localMediaItemCollection_.isEmpty() ? QStringLiteral("Select Music")
                                                                       : QStringLiteral("Change Music"));
        return cell;
    }
    if (ip.section == 1) {
        TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellShuffle);
        cell->textLabel()->setText(QStringLiteral("Shuffle Music"));
        cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
        // A new switch, set from shuffleiPodMusic_, is attached each time the cell is configured;
        // its changes are written straight back to that field.
        auto* sw = new platform::Switch(QRectF());
        sw->setOn(shuffleiPodMusic_);
        sw->addTarget(this, [this](platform::Control* c) {
            switchShuffleiPodMusic_ValueChanged(static_cast<platform::Switch*>(c)->isOn());
        }, platform::Control::EventValueChanged);
        cell->setAccessoryView(sw);
        return cell;
    }
    TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellPlaylist);
    cell->textLabel()->setText(localMediaItemCollection_.items.value(ip.row).title);
    auto* remove = new platform::Button(platform::Button::TypeCustom);
    remove->setFrame(QRectF(0, 0, 30, 30));
    remove->setImage(platform::Image::imageNamed(QStringLiteral("BtnRemove.png")), platform::Button::StateNormal);
    // The row is captured by value, so each remove button names its own song.
    const int tag = ip.row;
    remove->addTarget(this, [this, tag](platform::Button*) { btnRemoveMusic_Tapped(tag); },
                      platform::Button::TouchUpInside);
    cell->setAccessoryView(remove);
    return cell;
}

void AlarmMusicSelectorViewController::tableViewDidSelectRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    // The highlight is cleared at once; the checkmark alone shows the chosen sound.
    tableView->deselectRowAtIndexPath(ip, true);
    if (alarmMusicType_ == MusicTypeSound) {
        selectSoundRow(tableView, ip.row);
    } else if (alarmMusicType_ == MusicTypeiPod && ip.section == 0) {
        presentMediaPicker();
    } else if (alarmMusicType_ == MusicTypeiPod && ip.section == 2 && ip.row < localMediaItemCollection_.count()) {
        const platform::MediaItem& song = localMediaItemCollection_.items.at(ip.row);
        // Tapping the song that is playing stops it. Tapping any other song, or the same song
        // while stopped, makes it the now-playing item and starts it.
        if (sameSong(song, musicPlayerController_->nowPlayingItem())
            && musicPlayerController_->playbackState() == platform::MusicPlayer::PlaybackState::Playing) {
            musicPlayerController_->stop();
        } else {
            musicPlayerController_->setNowPlayingItem(song);
            musicPlayerController_->play();
        }
    }
}

void AlarmMusicSelectorViewController::selectSoundRow(TableView* tableView, int row)
{
    const QStringList& sounds = AlarmsManager::sharedInstance().allAlarmSounds();
    if (row < 0 || row >= sounds.size())
        return;
    // A second tap on the checked row while its preview plays stops the preview instead of
    // restarting it.
    if (row == lastSelectedSoundIndex_ && avAudioPlayer_ && avAudioPlayer_->isPlaying()) {
        stopSoundMusic();
        return;
    }
    // Cells for rows off screen come back null; those rows get the right mark from selectedSound_
    // when they are configured again.
    if (TableViewCell* old = tableView->cellForRowAtIndexPath({0, lastSelectedSoundIndex_}))
        old->setAccessoryType(TableViewCell::AccessoryNone);
    lastSelectedSoundIndex_ = row;
    if (TableViewCell* cell = tableView->cellForRowAtIndexPath({0, row}))
        cell->setAccessoryType(TableViewCell::AccessoryCheckmark);
    selectedSound_ = sounds.at(row);
    // The old preview is stopped before its player is replaced; resetting the unique_ptr destroys
    // it.
    stopSoundMusic();

    // Looks for an mp3 resource first and falls back to wav.
    QString path = platform::Resources::pathForResource(selectedSound_, QStringLiteral("mp3"));
    if (path.isEmpty())
        path = platform::Resources::pathForResource(selectedSound_, QStringLiteral("wav"));
    platform::consoleLog(path);
    avAudioPlayer_ = std::make_unique<platform::AudioPlayer>(path);
    // The captured name keeps the message about the sound that failed, even if another sound is
    // chosen before the failure arrives.
    connect(avAudioPlayer_.get(), &platform::AudioPlayer::playbackFailed, this, [this, sound = selectedSound_](const QString& reason) {
        previewUnheard_.show(QStringLiteral("\"%1\" cannot be heard: %2.").arg(sound, reason));
    });
    // If the sound is heard after all, the strip is hidden.
    connect(avAudioPlayer_.get(), &platform::AudioPlayer::heard, this, [this] { previewUnheard_.hide(); });
    avAudioPlayer_->prepareToPlay();
    avAudioPlayer_->play();
}

void AlarmMusicSelectorViewController::presentMediaPicker()
{
    stopiPodMusic();
    // Set before presenting, so the disappearance caused by the picker does not stop music or
    // report to the delegate.
    viewWillDisappearDueToiPodWindow_ = true;
    auto* picker = new platform::MediaPickerController(platform::MediaPickerController::MediaTypeMusic);
    picker->setDelegate(this);
    picker->setAllowsPickingMultipleItems(true);
    picker->setPrompt(QStringLiteral("Choose one or more songs"));
    presentViewController(new platform::NavigationController(picker), true);
}
