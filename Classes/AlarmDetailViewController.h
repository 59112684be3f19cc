#pragma once
#include "Classes/OptionSelectionViewController.h"
#include "Classes/AlarmMusicSelectorViewController.h"
#include "Classes/TextEditViewController.h"
#include "Classes/TimePickerViewController.h"

#include "platform/ui/ActionSheet.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"

#include <QList>
#include <QPointer>
#include <QTime>

class AlarmDetailViewControllerDelegate {
public:
    virtual ~AlarmDetailViewControllerDelegate() = default;
    virtual void willCloseWithSaveStatus(bool /*saved*/) {}
    virtual void willCloseWithAlarmDeleted(int /*alarmID*/) {}
};

// What the editor asks of a choice list: one choice (tag names the field)
// or several (the repeat weekdays).
struct OptionListRequest {
    enum Kind { SingleChoice, MultipleChoice };
    Kind kind = SingleChoice;
    QString title;
    QStringList items;
    int selectedIndex = -1;           // single choice; -1 marks nothing
    QList<bool> selectionState;       // multiple choice
    int tag = -1;                     // single choice
};

// The form of one alarm, new or existing. It edits a working copy and
// writes it through the alarm engine only on "Save"; "Save As Default"
// and "Delete Alarm" act at once after their confirmation sheets.
class AlarmDetailViewController : public platform::TableViewController,
                                  public AlarmMusicSelectorViewControllerDelegate,
                                  public TextEditViewControllerDelegate,
                                  public TimePickerViewControllerDelegate,
                                  public platform::ActionSheetDelegate,
                                  public OptionSelectionViewControllerDelegate,
                                  public MultipleOptionSelectionViewControllerDelegate {
    Q_OBJECT
public:
    enum Mode { ModeEdit = 0, ModeNew = 1 };
    enum Section { SectionEnable = 0, SectionMain = 1, SectionOptions = 2, SectionDelete = 3 };
    enum MainRow { RowTime = 0, RowName, RowRepeat, RowSound };
    enum OptionRow { RowVolume = 0, RowVibration, RowSoundFadeIn, RowSnooze, RowAutoSnooze, RowAutoSnoozeCount,
                     RowSaveAsDefault };
    // Tags of the single-choice lists and of the confirmation sheets.
    enum { TagSnooze = 0, TagSoundFadeIn = 1, TagAutoSnooze = 4, TagAutoSnoozeCount = 5 };
    enum { SheetDelete = 1, SheetSaveAsDefault = 2 };

    explicit AlarmDetailViewController(QObject* parent = nullptr);
    ~AlarmDetailViewController() override;

    AlarmDetailViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(AlarmDetailViewControllerDelegate* d) { delegate_ = d; }
    int alarmDetailVCMode() const { return alarmDetailVCMode_; }
    void setAlarmDetailVCMode(int m) { alarmDetailVCMode_ = m; }
    int currentAlarmID() const { return currentAlarmID_; }
    void setCurrentAlarmID(int id) { currentAlarmID_ = id; }

    // The working copy.
    bool currentAlarmEnabled() const { return currentAlarmEnabled_; }
    const QTime& currentAlarmTime() const { return currentAlarmTime_; }
    const QString& currentAlarmName() const { return currentAlarmName_; }
    const QString& currentAlarmRepeatDays() const { return currentAlarmRepeatDays_; }
    const QString& currentAlarmSound() const { return currentAlarmSound_; }
    const QString& currentAlarmMusic() const { return currentAlarmMusic_; }
    int currentAlarmSelectedSoundType() const { return currentAlarmSelectedSoundType_; }
    float currentAlarmVolume() const { return currentAlarmVolume_; }
    bool currentAlarmVibrate() const { return currentAlarmVibrate_; }
    int currentAlarmSnoozeMins() const { return currentAlarmSnoozeMins_; }
    int currentAlarmAutoSnoozeTotalTimes() const { return currentAlarmAutoSnoozeTotalTimes_; }
    int currentAlarmAutoSnoozeSeconds() const { return currentAlarmAutoSnoozeSeconds_; }
    int currentAlarmSoundFadeInMins() const { return currentAlarmSoundFadeInMins_; }
    bool currentAlarmShuffleiPodMusic() const { return currentAlarmShuffleiPodMusic_; }
    platform::Switch* switchCtrlAlarmEnabled() const { return switchCtrlAlarmEnabled_; }

    void viewDidLoad() override;
    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o == platform::InterfaceOrientationPortrait; }

    // Actions.
    void btnClose_Tapped();
    void btnSave_Tapped();
    void btnAlarmDelete_Tapped();
    void enableAlaramSwitchToggled(platform::Switch* sender);
    void sliderVolume_ValueChanged(float value);
    void vibrationSwitch_ValueChanged(bool on);

    // Picker results.
    void didEndPickingTime(const QDateTime& date) override;
    void didEndTextEditingWithText(const QString& text) override;
    void didSelectMusicType(int type, const QString& sound, const QString& music, bool shuffleiPodMusic) override;
    void didSelectItems(const QList<bool>& items) override;
    void didSelectRowAtIndexPath(const platform::IndexPath& indexPath, const QString& text, int tag) override;
    void actionSheetDidDismissWithButtonIndex(platform::ActionSheet& sheet, int buttonIndex) override;

    // The list of the last choice list opened (for the screens that build it).
    const OptionListRequest& lastOptionListRequest() const { return lastOptionListRequest_; }
    // The text the "Sound" row shows.
    QString soundDescription() const;

    int numberOfSectionsInTableView(platform::TableView*) override;
    int tableViewNumberOfRowsInSection(platform::TableView*, int section) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView* tableView,
                                                            const platform::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView* tableView, const platform::IndexPath& indexPath) override;

protected:
    // Opens a choice list on the navigation stack.
    virtual void pushOptionList(const OptionListRequest& request);

private:
    void loadWorkingCopy();
    // A ring of the alarm ended while the form was open (set aside under it).
    void ringEnded();
    // The person changed the switch, the time or the days in the form.
    bool ringingChangedInForm() const;
    void push(platform::ViewController* controller);
    void closeEditor();
    void openSingleChoice(const QString& title, const QList<int>& values, QString (*describe)(int), int current, int tag);
    void saveAsDefault();
    void showSheet(const QString& title, const QString& destructive, int tag);

    AlarmDetailViewControllerDelegate* delegate_ = nullptr;
    int alarmDetailVCMode_ = ModeEdit;
    int currentAlarmID_ = -1;
    bool currentAlarmEnabled_ = false;
    QTime currentAlarmTime_;
    QString currentAlarmName_;
    QString currentAlarmRepeatDays_;
    QString currentAlarmSound_;
    QString currentAlarmMusic_;
    int currentAlarmSelectedSoundType_ = 0;
    float currentAlarmVolume_ = 0.0f;
    bool currentAlarmVibrate_ = false;
    int currentAlarmSnoozeMins_ = 0;
    int currentAlarmAutoSnoozeTotalTimes_ = 0;
    int currentAlarmAutoSnoozeSeconds_ = 0;
    int currentAlarmSoundFadeInMins_ = 0;
    bool currentAlarmShuffleiPodMusic_ = false;
    QPointer<platform::Switch> switchCtrlAlarmEnabled_;
    // The alarm rang since the working copy was taken: Save keeps what the
    // ring did, unless the person set when or whether it rings.
    bool rungSinceCopied_ = false;
    // When and whether the alarm rang as the copy was taken.
    bool copiedEnabled_ = false;
    QTime copiedTime_;
    QString copiedRepeatDays_;
    OptionListRequest lastOptionListRequest_;
    QList<QPointer<platform::ActionSheet>> sheets_; // cleared of this delegate on destruction
};
