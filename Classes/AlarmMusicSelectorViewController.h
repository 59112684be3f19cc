#pragma once
#include "Classes/UnheardLine.h"

#include "platform/media/AudioPlayer.h"
#include "platform/ui/MediaPickerController.h"
#include "platform/media/MusicLibrary.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableViewController.h"

#include <QPointer>

#include <memory>

namespace platform {
class Button;
class MusicPlayer;
} // namespace platform

class AlarmMusicSelectorViewControllerDelegate {
public:
    virtual ~AlarmMusicSelectorViewControllerDelegate() = default;
    virtual void didSelectMusicType(int /*type*/, const QString& /*sound*/, const QString& /*music*/,
                                    bool /*shuffleiPodMusic*/) {}
};

// The "Alarm Sound" screen: nothing, one of the app's sounds (a tap plays
// a preview) or songs of the music library (a tap plays or stops one),
// with a shuffle switch. The choice goes back to the delegate when the
// screen disappears, except while the song picker covers it. A preview
// that cannot be heard says so on the screen until it is heard after all,
// or the preview ends.
class AlarmMusicSelectorViewController : public platform::TableViewController,
                                         public platform::MediaPickerControllerDelegate {
    Q_OBJECT
public:
    enum MusicType { MusicTypeNone = 0, MusicTypeSound = 1, MusicTypeiPod = 2 };

    explicit AlarmMusicSelectorViewController(QObject* parent = nullptr);
    ~AlarmMusicSelectorViewController() override;

    platform::SegmentedControl* segMusicType() const { return segMusicType_; }
    int alarmMusicType() const { return alarmMusicType_; }
    void setAlarmMusicType(int t) { alarmMusicType_ = t; }
    const QString& selectedSound() const { return selectedSound_; }
    void setSelectedSound(const QString& s) { selectedSound_ = s; }
    const QString& selectediPodMusic() const { return selectediPodMusic_; }
    void setSelectediPodMusic(const QString& m) { selectediPodMusic_ = m; }
    bool shuffleiPodMusic() const { return shuffleiPodMusic_; }
    void setShuffleiPodMusic(bool s) { shuffleiPodMusic_ = s; }
    const platform::MediaItemCollection& localMediaItemCollection() const { return localMediaItemCollection_; }
    platform::MusicPlayer* musicPlayerController() const { return musicPlayerController_; }
    platform::AudioPlayer* avAudioPlayer() const { return avAudioPlayer_.get(); }
    AlarmMusicSelectorViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(AlarmMusicSelectorViewControllerDelegate* d) { delegate_ = d; }
    int lastSelectedSoundIndex() const { return lastSelectedSoundIndex_; }
    // The line under the top bar (below the switch above the list while
    // that shows) that says a preview cannot be heard.
    platform::View* viewPreviewUnheard() const { return previewUnheard_.strip(); }
    platform::Label* lblPreviewUnheard() const { return previewUnheard_.label(); }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o == platform::InterfaceOrientationPortrait; }

    void segMusicType_ValueChanged();
    void switchShuffleiPodMusic_ValueChanged(bool on) { shuffleiPodMusic_ = on; }
    void btnRemoveMusic_Tapped(int tag);
    void updateMediaItemList(const platform::MediaItemCollection& collection);
    void stopiPodMusic();
    void stopSoundMusic();

    void mediaPickerDidPickMediaItems(platform::MediaPickerController* picker,
                                      const platform::MediaItemCollection& collection) override;
    void mediaPickerDidCancel(platform::MediaPickerController* picker) override;

    int numberOfSectionsInTableView(platform::TableView*) override;
    int tableViewNumberOfRowsInSection(platform::TableView*, int section) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView* tableView,
                                                            const platform::IndexPath& indexPath) override;
    QString tableViewTitleForHeaderInSection(platform::TableView*, int section) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView* tableView, const platform::IndexPath& indexPath) override;

private:
    void selectSoundRow(platform::TableView* tableView, int row);
    void presentMediaPicker();
    void placePreviewUnheard();
    static bool sameSong(const platform::MediaItem& a, const std::optional<platform::MediaItem>& b);

    QPointer<platform::SegmentedControl> segMusicType_;
    int alarmMusicType_ = MusicTypeNone;
    QString selectedSound_;
    QString selectediPodMusic_;
    bool shuffleiPodMusic_ = false;
    platform::MediaItemCollection localMediaItemCollection_;
    platform::MusicPlayer* musicPlayerController_ = nullptr;
    std::unique_ptr<platform::AudioPlayer> avAudioPlayer_;
    AlarmMusicSelectorViewControllerDelegate* delegate_ = nullptr;
    int lastSelectedSoundIndex_ = 0;
    bool viewWillDisappearDueToiPodWindow_ = false;
    UnheardLine previewUnheard_;
};
