/*
 * Edits one alarm through a grouped table form that works on a working copy held in the current*
 * fields. loadWorkingCopy fills that copy from the stored alarm in edit mode, or from fresh values
 * plus the saved defaults in new mode. The cells render the copy, and each picker, list or control
 * callback writes one field back and reloads. Nothing reaches AlarmsManager until Save, except the
 * Delete and Save As Default actions, which run once their sheets are confirmed. In edit mode, a
 * snapshot of switch, time and days plus a ring-ended observer decide whether Save keeps what a
 * ring did or starts the alarm afresh.
 */
#include "Classes/AlarmDetailViewController.h"

#include "Classes/AlarmScreenHelpers.h"
#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "engine/DateTimeFormatter.h"

#include "platform/ui/Button.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Font.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Slider.h"

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {
// Reuse identifiers. The switch identifier serves both the Enable Alarm row and the Vibration row,
// which build their cells the same way, so either may receive the other's reused cell.
const QString kCellSwitch = QStringLiteral("AlarmDetailViewController-Cell-UISwitch");
const QString kCellValue1 = QStringLiteral("AlarmDetailViewController-Cell-StyleValue1");
const QString kCellSlider = QStringLiteral("AlarmDetailViewController-Cell-Slider-StyleDefault");
const QString kCellDefault = QStringLiteral("AlarmDetailViewController-Cell-StyleDefault");
const QString kCellDelete = QStringLiteral("AlarmDetailViewController-Cell-DeleteButton");

// The sound a new alarm starts with: entry 5 of the sound table ("Classic").
constexpr int kNewAlarmSoundIndex = 5;

// Seven labels, Monday first, one per character of the seven-character repeat-days code; the
// Repeat list reads and writes that code in this order.
const QStringList& weekdayItems()
{
    static const QStringList items{QStringLiteral("Every Monday"),   QStringLiteral("Every Tuesday"),
                                   QStringLiteral("Every Wednesday"), QStringLiteral("Every Thursday"),
                                   QStringLiteral("Every Friday"),   QStringLiteral("Every Saturday"),
                                   QStringLiteral("Every Sunday")};
    return items;
}

// Drops seconds and milliseconds so times compare at minute precision, e.g. 07:30:45.120 becomes
// 07:30; an invalid time becomes midnight instead of staying invalid.
QTime hourAndMinute(const QTime& t) { return t.isValid() ? QTime(t.hour(), t.minute()) : QTime(0, 0); }
} // namespace

AlarmDetailViewController::AlarmDetailViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

// Unregisters the ring observer, whose lambda captures this, and detaches every still-living
// confirmation sheet so none calls back into a destroyed form; entries for sheets already
// destroyed are null and skipped.
AlarmDetailViewController::~AlarmDetailViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    for (const QPointer<platform::ActionSheet>& s : sheets_)
        if (s)
            s->setDelegate(nullptr);
}

// The working copy is loaded here, once, so whoever creates the form must set the mode and alarm
// ID before the view loads.
void AlarmDetailViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    setTitle(QStringLiteral("Alarms"));
    navigationItem()->setLeftBarButtonItem(new platform::BarButtonItem(
        QStringLiteral("Cancel"), platform::BarButtonItem::StyleBordered, [this] { btnClose_Tapped(); }));
    navigationItem()->setRightBarButtonItem(new platform::BarButtonItem(
        QStringLiteral("Save"), platform::BarButtonItem::StyleDone, [this] { btnSave_Tapped(); }));
    loadWorkingCopy();
}

// Edit mode copies each stored field and snapshots enabled, time and days into the copied* fields
// for ringingChangedInForm; an unknown ID only logs, leaving the fields at their initial values
// and no observer registered. New mode builds the fields from scratch, and any other mode value
// leaves them untouched.
void AlarmDetailViewController::loadWorkingCopy()
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    if (alarmDetailVCMode_ == ModeEdit) {
        const platform::ManagedObjectPtr alarm = am.getAlarmWithID(currentAlarmID_);
        if (!alarm) {
            platform::consoleLog(QStringLiteral("No alarm with ID %1 to edit").arg(currentAlarmID_));
            return;
        }
        // Reads one attribute of the stored alarm by its key name.
        const auto v = [&alarm](const char* key) { return alarm->value(QString::fromLatin1(key)); };
        currentAlarmEnabled_ = v("IsEnabled").toBool();
        currentAlarmTime_ = alarmscreens::timeOfAlarm(alarm);
        currentAlarmName_ = v("Name").toString();
        currentAlarmRepeatDays_ = v("RepeatDays").toString();
        currentAlarmSound_ = v("Sound").toString();
        currentAlarmMusic_ = v("Music").toString();
        currentAlarmSelectedSoundType_ = v("SelectedSoundType").toInt();
        currentAlarmVolume_ = v("Volume").toFloat();
        currentAlarmVibrate_ = v("ShouldVibrate").toBool();
        currentAlarmSnoozeMins_ = v("SnoozeMins").toInt();
        currentAlarmSoundFadeInMins_ = v("SoundFadeInMins").toInt();
        currentAlarmShuffleiPodMusic_ = v("ShuffleiPodMusic").toBool();
        currentAlarmAutoSnoozeTotalTimes_ = v("AutoSnoozeTotalTimes").toInt();
        currentAlarmAutoSnoozeSeconds_ = v("AutoSnoozeSecs").toInt();
        copiedEnabled_ = currentAlarmEnabled_;
        copiedTime_ = hourAndMinute(currentAlarmTime_);
        copiedRepeatDays_ = currentAlarmRepeatDays_;
        // Observes ring endings only in edit mode and only for this alarm: the notification's
        // AlarmID must equal the ID being edited.
        platform::NotificationCenter::defaultCenter().addObserver(
            this, NOTIFICATION_ALARM_RINGING_ENDED, [this](const platform::Notification& n) {
                if (n.userInfo.value(QStringLiteral("AlarmID")).toInt() == currentAlarmID_)
                    ringEnded();
            });
    } else if (alarmDetailVCMode_ == ModeNew) {
        currentAlarmID_ = -1;
        currentAlarmEnabled_ = true;
        const QTime now = platform::Clock::shared().now().toLocalTime().time();
        // Five minutes after the current minute, seconds dropped; QTime::addSecs wraps at
        // midnight, so 23:58:40 gives 00:03.
        currentAlarmTime_ = QTime(now.hour(), now.minute()).addSecs(300);
        currentAlarmName_ = QStringLiteral("Alarm");
        // Seven zeros: no weekday selected.
        currentAlarmRepeatDays_ = QStringLiteral("0000000");
        currentAlarmSound_ = am.allAlarmSounds().value(kNewAlarmSoundIndex);
        currentAlarmMusic_ = QString();
        currentAlarmSelectedSoundType_ = AlarmMusicSelectorViewController::MusicTypeSound;
        currentAlarmShuffleiPodMusic_ = false;
        // Volume, vibration, snooze, fade-in and both auto-snooze fields come from the saved
        // defaults; with no defaults object they keep their current values.
        if (const platform::ManagedObjectPtr d = am.defaultAlarmSettings()) {
            currentAlarmVolume_ = d->value(QStringLiteral("Volume")).toFloat();
            currentAlarmVibrate_ = d->value(QStringLiteral("ShouldVibrate")).toBool();
            currentAlarmSnoozeMins_ = d->value(QStringLiteral("SnoozeMins")).toInt();
            currentAlarmSoundFadeInMins_ = d->value(QStringLiteral("SoundFadeInMins")).toInt();
            currentAlarmAutoSnoozeTotalTimes_ = d->value(QStringLiteral("AutoSnoozeTotalTimes")).toInt();
            currentAlarmAutoSnoozeSeconds_ = d->value(QStringLiteral("AutoSnoozeSecs")).toInt();
        }
    }
}

// True when the switch, the minute-precision time or the repeat code differ from the snapshot
// taken at load, or from the snapshot as ringEnded last updated it.
bool AlarmDetailViewController::ringingChangedInForm() const
{
    return currentAlarmEnabled_ != copiedEnabled_ || hourAndMinute(currentAlarmTime_) != copiedTime_ ||
           currentAlarmRepeatDays_ != copiedRepeatDays_;
}

void AlarmDetailViewController::ringEnded()
{
    rungSinceCopied_ = true;
    // A one-time alarm stopped is off: the form says so, as the rest of
    // what the person typed in it stays. A switch, time or days the person
    // set stand: they are what Save sets.
    const platform::ManagedObjectPtr alarm = AlarmsManager::sharedInstance().getAlarmWithID(currentAlarmID_);
    // The form is left alone when the alarm is gone, is still enabled after the ring, or the
    // person already changed switch, time or days.
    if (!alarm || alarm->value(QStringLiteral("IsEnabled")).toBool() || ringingChangedInForm())
        return;
    // Clearing the snapshot too keeps ringingChangedInForm false, so a later Save still passes
    // AsRung instead of treating this switch change as the person's own.
    currentAlarmEnabled_ = copiedEnabled_ = false;
    // The switch exists only once its row's cell was built; when the pointer is null, the cell
    // built later reads currentAlarmEnabled_ instead.
    if (switchCtrlAlarmEnabled_)
        switchCtrlAlarmEnabled_->setOn(false);
}

// ---- closing

void AlarmDetailViewController::closeEditor()
{
    // Presented inside a navigation controller, the whole stack is dismissed; presented directly,
    // the form dismisses itself; otherwise nothing is dismissed.
    if (platform::NavigationController* nav = navigationController(); nav && nav->presentingViewController())
        nav->dismissViewController(true);
    else if (presentingViewController())
        dismissViewController(true);
}

void AlarmDetailViewController::btnClose_Tapped()
{
    // The delegate hears the outcome before the dismissal starts.
    if (delegate_)
        delegate_->willCloseWithSaveStatus(false);
    closeEditor();
}

void AlarmDetailViewController::btnSave_Tapped()
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    if (alarmDetailVCMode_ == ModeEdit) {
        // Writes every field back. AsRung is passed only when a ring ended while the form was open
        // and switch, time and days still match the snapshot: the alarm rang, the person renamed
        // it and saved, so AsRung; had they also moved the time, Afresh.
        am.updateAlarmWithID(currentAlarmID_, currentAlarmEnabled_, currentAlarmName_, currentAlarmTime_,
                             currentAlarmSound_, currentAlarmRepeatDays_, currentAlarmVolume_,
                             currentAlarmSoundFadeInMins_, currentAlarmSnoozeMins_, currentAlarmVibrate_,
                             currentAlarmShuffleiPodMusic_, currentAlarmMusic_, currentAlarmSelectedSoundType_,
                             currentAlarmAutoSnoozeSeconds_, currentAlarmAutoSnoozeTotalTimes_,
                             rungSinceCopied_ && !ringingChangedInForm() ? AlarmsManager::RingState::AsRung
                                                                         : AlarmsManager::RingState::Afresh);
    } else if (alarmDetailVCMode_ == ModeNew) {
        // A new alarm takes no ring state, and its -1 ID is not passed.
        am.addAlarm(currentAlarmEnabled_, currentAlarmName_, currentAlarmTime_, currentAlarmSound_,
                    currentAlarmRepeatDays_, currentAlarmVolume_, currentAlarmSoundFadeInMins_, currentAlarmSnoozeMins_,
                    currentAlarmVibrate_, currentAlarmShuffleiPodMusic_, currentAlarmMusic_,
                    currentAlarmSelectedSoundType_, currentAlarmAutoSnoozeSeconds_, currentAlarmAutoSnoozeTotalTimes_);
    }
    // The delegate is told the form saved before it closes.
    if (delegate_)
        delegate_->willCloseWithSaveStatus(true);
    closeEditor();
}

void AlarmDetailViewController::showSheet(const QString& title, const QString& destructive, int tag)
{
    // The form is the sheet's delegate; the tag tells actionSheetDidDismissWithButtonIndex which
    // action is being confirmed.
    auto* sheet = new platform::ActionSheet(title, this, QStringLiteral("Cancel"), destructive);
    sheet->setTag(tag);
    // Drops pointers to sheets already destroyed, so the list holds only living sheets the
    // destructor must detach.
    sheets_.removeAll(nullptr);
    sheets_ << sheet;
    sheet->showInView(tableView());
}

void AlarmDetailViewController::btnAlarmDelete_Tapped()
{
    showSheet(QStringLiteral("Confirm Alarm Deletion"), QStringLiteral("Delete Alarm"), SheetDelete);
}

void AlarmDetailViewController::actionSheetDidDismissWithButtonIndex(platform::ActionSheet& sheet, int buttonIndex)
{
    // Only button index 0 confirms; every other index leaves the alarm and the form as they are.
    if (buttonIndex != 0)
        return;
    if (sheet.tag() == SheetDelete) {
        // The ID is kept in a local for the delegate call made after the deletion.
        const int deletedID = currentAlarmID_;
        AlarmsManager::sharedInstance().deleteAlarmWithID(deletedID);
        if (delegate_)
            delegate_->willCloseWithAlarmDeleted(deletedID);
        closeEditor();
    } else if (sheet.tag() == SheetSaveAsDefault) {
        saveAsDefault();
    }
}

// Stores only the six option fields that new-mode loading reads back from the defaults; name,
// time, days and sound are not part of them.
void AlarmDetailViewController::saveAsDefault()
{
    AlarmsManager::sharedInstance().saveDefaultAlarmSettings(currentAlarmVolume_, currentAlarmSoundFadeInMins_,
                                                             currentAlarmSnoozeMins_, currentAlarmVibrate_,
                                                             currentAlarmAutoSnoozeSeconds_, currentAlarmAutoSnoozeTotalTimes_);
}

// ---- controls

void AlarmDetailViewController::enableAlaramSwitchToggled(platform::Switch* sender)
{
    // A null sender is ignored; otherwise the field mirrors the switch position.
    if (sender)
        currentAlarmEnabled_ = sender->isOn();
}

void AlarmDetailViewController::sliderVolume_ValueChanged(float value) { currentAlarmVolume_ = value; }

void AlarmDetailViewController::vibrationSwitch_ValueChanged(bool on) { currentAlarmVibrate_ = on; }

// ---- picker results

void AlarmDetailViewController::didEndPickingTime(const QDateTime& date)
{
    // Choosing a time also enables the alarm. Going through the switch keeps its display and the
    // field in step; the reload then redraws the Time row.
    currentAlarmTime_ = hourAndMinute(date.toLocalTime().time());
    if (switchCtrlAlarmEnabled_) {
        switchCtrlAlarmEnabled_->setOn(true);
        enableAlaramSwitchToggled(switchCtrlAlarmEnabled_);
    } else {
        currentAlarmEnabled_ = true; // the row is off screen: the form still takes the change
    }
    tableView()->reloadData();
}

void AlarmDetailViewController::didEndTextEditingWithText(const QString& text)
{
    currentAlarmName_ = text;
    tableView()->reloadData();
}

// Builds the repeat code from the list's states in order, e.g. Monday and Friday on gives 1000100;
// its length follows the list, seven for weekdayItems.
void AlarmDetailViewController::didSelectItems(const QList<bool>& items)
{
    QString days;
    for (bool on : items)
        days += on ? QLatin1Char('1') : QLatin1Char('0');
    currentAlarmRepeatDays_ = days;
    tableView()->reloadData();
}

void AlarmDetailViewController::didSelectMusicType(int type, const QString& sound, const QString& music,
                                                   bool shuffleiPodMusic)
{
    currentAlarmSelectedSoundType_ = type;
    currentAlarmSound_ = sound;
    currentAlarmMusic_ = music;
    currentAlarmShuffleiPodMusic_ = shuffleiPodMusic;
    tableView()->reloadData();
}

// Single-choice results arrive with the tag given in openSingleChoice, which picks the field.
// Fade-in minutes parse with the snooze parser because the list described them with the snooze
// formatter. An unknown tag returns without reloading.
void AlarmDetailViewController::didSelectRowAtIndexPath(const IndexPath&, const QString& text, int tag)
{
    switch (tag) {
    case TagSnooze:
        currentAlarmSnoozeMins_ = AlarmsManager::getSnoozeMinsFromDescription(text);
        break;
    case TagSoundFadeIn:
        currentAlarmSoundFadeInMins_ = AlarmsManager::getSnoozeMinsFromDescription(text);
        break;
    case TagAutoSnooze:
        currentAlarmAutoSnoozeSeconds_ = AlarmsManager::getAutoSnoozeSecsFromDescription(text);
        break;
    case TagAutoSnoozeCount:
        currentAlarmAutoSnoozeTotalTimes_ = AlarmsManager::getAutoSnoozeTimesFromDescription(text);
        break;
    default:
        return;
    }
    tableView()->reloadData();
}

// ---- table

int AlarmDetailViewController::numberOfSectionsInTableView(TableView*)
{
    // Edit mode adds the delete section; a new alarm has nothing to delete.
    return alarmDetailVCMode_ == ModeEdit ? 4 : 3;
}

int AlarmDetailViewController::tableViewNumberOfRowsInSection(TableView*, int section)
{
    switch (section) {
    case SectionEnable:
        return 1;
    case SectionMain:
        // Four rows, one per MainRow value.
        return 4;
    case SectionOptions:
        // Seven rows, one per OptionRow value from RowVolume to RowSaveAsDefault.
        return 7;
    case SectionDelete:
        return alarmDetailVCMode_ == ModeEdit ? 1 : 0;
    }
    return 0;
}

QString AlarmDetailViewController::soundDescription() const
{
    // An unknown sound type yields an empty string.
    switch (currentAlarmSelectedSoundType_) {
    case AlarmMusicSelectorViewController::MusicTypeNone:
        return QStringLiteral("None");
    case AlarmMusicSelectorViewController::MusicTypeSound:
        return currentAlarmSound_;
    case AlarmMusicSelectorViewController::MusicTypeiPod:
        return QStringLiteral("iPod Music");
    }
    return QString();
}

TableViewCell* AlarmDetailViewController::tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    if (ip.section == SectionEnable) {
        // A new switch is built on every call and replaces the accessory; switchCtrlAlarmEnabled_
        // tracks the latest one, which ringEnded and didEndPickingTime update.
        TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellSwitch, TableViewCell::StyleDefault);
        cell->textLabel()->setText(QStringLiteral("Enable Alarm"));
        cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
        auto* sw = new platform::Switch(QRectF());
        sw->setOn(currentAlarmEnabled_);
        sw->addTarget(this, [this](platform::Control* c) { enableAlaramSwitchToggled(static_cast<platform::Switch*>(c)); },
                      platform::Control::EventValueChanged);
        switchCtrlAlarmEnabled_ = sw;
        cell->setAccessoryView(sw);
        return cell;
    }
    if (ip.section == SectionMain) {
        TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellValue1, TableViewCell::StyleValue1);
        // Clearing the accessory view lets the disclosure indicator show on a reused cell.
        cell->setAccessoryView(nullptr);
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        cell->detailTextLabel()->setFont(platform::Font::systemFontOfSize(16));
        static const QStringList titles{QStringLiteral("Time"), QStringLiteral("Name"), QStringLiteral("Repeat"),
                                        QStringLiteral("Sound")};
        // value() gives an empty title for a row beyond the four titles.
        cell->textLabel()->setText(titles.value(ip.row));
        QString detail;
        switch (ip.row) {
        case RowTime:
            detail = DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(currentAlarmTime_);
            break;
        case RowName:
            detail = currentAlarmName_;
            break;
        case RowRepeat:
            detail = AlarmsManager::getRepeatDaysDescriptionFromCode(currentAlarmRepeatDays_);
            break;
        case RowSound:
            detail = soundDescription();
            break;
        }
        cell->detailTextLabel()->setText(detail);
        return cell;
    }
    if (ip.section == SectionOptions) {
        switch (ip.row) {
        case RowVolume: {
            // A fresh 100 by 23 slider on each call, seeded with the working volume; moves write
            // straight into the working copy.
            TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellSlider, TableViewCell::StyleDefault);
            cell->textLabel()->setText(QStringLiteral("Volume"));
            cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
            auto* slider = new platform::Slider(QRectF(0, 0, 100, 23));
            slider->setValue(currentAlarmVolume_);
            slider->addTarget(this, [this](platform::Control* c) { sliderVolume_ValueChanged(static_cast<platform::Slider*>(c)->value()); },
                              platform::Control::EventValueChanged);
            cell->setAccessoryView(slider);
            return cell;
        }
        case RowVibration: {
            TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellSwitch, TableViewCell::StyleDefault);
            cell->textLabel()->setText(QStringLiteral("Vibration"));
            cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
            // A fresh switch replaces whatever accessory the reused cell had, including an Enable
            // Alarm switch from the shared identifier.
            auto* sw = new platform::Switch(QRectF());
            sw->setOn(currentAlarmVibrate_);
            sw->addTarget(this, [this](platform::Control* c) {
                vibrationSwitch_ValueChanged(static_cast<platform::Switch*>(c)->isOn());
            }, platform::Control::EventValueChanged);
            cell->setAccessoryView(sw);
            return cell;
        }
        case RowSaveAsDefault: {
            TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellDefault, TableViewCell::StyleDefault);
            cell->textLabel()->setText(QStringLiteral("Save As Default"));
            cell->textLabel()->setTextAlignment(platform::TextAlignmentCenter);
            cell->setAccessoryType(TableViewCell::AccessoryNone);
            return cell;
        }
        default: {
            // Rows 2 to 5 share the Value1 style; the final else can only be RowAutoSnoozeCount,
            // shown as 3 Times for a count of 3.
            TableViewCell* cell = alarmscreens::dequeueCell(tableView, kCellValue1, TableViewCell::StyleValue1);
            cell->setAccessoryView(nullptr);
            cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
            QString title, detail;
            if (ip.row == RowSoundFadeIn) {
                title = QStringLiteral("Sound Fade In");
                detail = AlarmsManager::getSnoozeDescriptionFromMins(currentAlarmSoundFadeInMins_);
            } else if (ip.row == RowSnooze) {
                title = QStringLiteral("Snooze");
                detail = AlarmsManager::getSnoozeDescriptionFromMins(currentAlarmSnoozeMins_);
            } else if (ip.row == RowAutoSnooze) {
                title = QStringLiteral("AutoSnooze");
                detail = AlarmsManager::getAutoSnoozeDescriptionFromSecs(currentAlarmAutoSnoozeSeconds_);
            } else {
                title = QStringLiteral("AutoSnooze Count");
                detail = QStringLiteral("%1 Times").arg(currentAlarmAutoSnoozeTotalTimes_);
            }
            cell->textLabel()->setText(title);
            cell->detailTextLabel()->setText(detail);
            return cell;
        }
        }
    }
    // The delete row.
    TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(kCellDelete);
    // The button is added only when the cell is first made; a reused delete cell already carries
    // it. Section 3 and any other section reach this code.
    if (!cell) {
        cell = new TableViewCell(TableViewCell::StyleDefault, kCellDelete);
        cell->setBackgroundColor(platform::Color::clear());
        // Only its button acts: the row is no stop of its own for Tab.
        cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
        // A frame not yet sized falls back to 300 by 44; the button is inset 10 on each side, e.g.
        // 280 wide at x 10.
        const QRectF f = cell->frame().isEmpty() ? QRectF(0, 0, 300, 44) : cell->frame();
        auto* button = new platform::Button(platform::Button::TypeCustom);
        button->setFrame(QRectF(10, 0, f.width() - 20, f.height()));
        button->setBackgroundColor(platform::Color::red());
        button->setTitle(QStringLiteral("Delete Alarm"), platform::Button::StateNormal);
        button->addTarget(this, [this](platform::Button*) { btnAlarmDelete_Tapped(); }, platform::Button::TouchUpInside);
        cell->addSubview(button);
    }
    // Clears any text so only the button shows.
    cell->textLabel()->setText(QString());
    cell->setAccessoryType(TableViewCell::AccessoryNone);
    return cell;
}

void AlarmDetailViewController::push(platform::ViewController* controller)
{
    if (platform::NavigationController* nav = navigationController())
        nav->pushViewController(controller, true);
    else
        delete controller; // nowhere to show it
}

// Describes each allowed value for the list and marks the current one by position: values 1, 5, 10
// with current 5 give index 1; a current value not among them gives -1, nothing marked.
void AlarmDetailViewController::openSingleChoice(const QString& title, const QList<int>& values, QString (*describe)(int),
                                                 int current, int tag)
{
    OptionListRequest r;
    r.kind = OptionListRequest::SingleChoice;
    r.title = title;
    for (int v : values)
        r.items << describe(v);
    r.selectedIndex = int(values.indexOf(current));
    r.tag = tag;
    pushOptionList(r);
}

void AlarmDetailViewController::tableViewDidSelectRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    // Deselected at once, so the row is not left highlighted on return from a picker.
    tableView->deselectRowAtIndexPath(ip, true);
    AlarmsManager& am = AlarmsManager::sharedInstance();
    if (ip.section == SectionMain) {
        switch (ip.row) {
        case RowTime: {
            auto* picker = new TimePickerViewController;
            // The picker starts at the working time; its result comes back through
            // didEndPickingTime.
            picker->setInitialDate(DateTimeFormatter::sharedInstance().getTimeComponentFromDate(currentAlarmTime_));
            picker->setDelegate(this);
            push(picker);
            break;
        }
        case RowName: {
            auto* editor = new TextEditViewController;
            editor->setText(currentAlarmName_);
            editor->setDelegate(this);
            push(editor);
            break;
        }
        case RowRepeat: {
            OptionListRequest r;
            r.kind = OptionListRequest::MultipleChoice;
            r.title = QStringLiteral("Repeat");
            r.items = weekdayItems();
            // Each weekday is on when its character in the code is 1; if the code is shorter than
            // the list, mid() yields empty text for the rest and they stay off.
            for (int i = 0; i < r.items.size(); ++i)
                r.selectionState << (currentAlarmRepeatDays_.mid(i, 1) == QLatin1String("1"));
            pushOptionList(r);
            break;
        }
        case RowSound: {
            auto* selector = new AlarmMusicSelectorViewController;
            selector->setAlarmMusicType(currentAlarmSelectedSoundType_);
            selector->setSelectedSound(currentAlarmSound_);
            selector->setSelectediPodMusic(currentAlarmMusic_);
            selector->setShuffleiPodMusic(currentAlarmShuffleiPodMusic_);
            selector->setDelegate(this);
            push(selector);
            break;
        }
        }
        // Main-row taps end here and never reach the option rows below.
        return;
    }
    if (ip.section != SectionOptions)
        return;
    // Volume and Vibration act only through their controls, so a tap on those rows does nothing.
    switch (ip.row) {
    case RowSoundFadeIn:
        openSingleChoice(QStringLiteral("Sound Fade In"), am.allSoundFadeInIntervals(),
                         &AlarmsManager::getSnoozeDescriptionFromMins, currentAlarmSoundFadeInMins_, TagSoundFadeIn);
        break;
    case RowSnooze:
        openSingleChoice(QStringLiteral("Snooze"), am.allSnoozeIntervals(), &AlarmsManager::getSnoozeDescriptionFromMins,
                         currentAlarmSnoozeMins_, TagSnooze);
        break;
    case RowAutoSnooze:
        openSingleChoice(QStringLiteral("AutoSnooze"), am.allAutoSnoozeIntervals(),
                         &AlarmsManager::getAutoSnoozeDescriptionFromSecs, currentAlarmAutoSnoozeSeconds_, TagAutoSnooze);
        break;
    case RowAutoSnoozeCount:
        openSingleChoice(QStringLiteral("AutoSnooze Count"), am.allAutoSnoozeTimes(),
                         &AlarmsManager::getAutoSnoozeTimesDescriptionFromTimes, currentAlarmAutoSnoozeTotalTimes_,
                         TagAutoSnoozeCount);
        break;
    case RowSaveAsDefault:
        // Save As Default asks first, with no sheet title; saveAsDefault runs from the sheet
        // callback.
        showSheet(QString(), QStringLiteral("Save As Default"), SheetSaveAsDefault);
        break;
    default:
        break;
    }
}

void AlarmDetailViewController::pushOptionList(const OptionListRequest& request)
{
    // The request is recorded before the list is built, so lastOptionListRequest reflects it even
    // when a subclass overrides this virtual method.
    lastOptionListRequest_ = request;
    // A multiple-choice list carries no tag; its result returns through didSelectItems, not the
    // tagged single-choice callback.
    if (request.kind == OptionListRequest::MultipleChoice) {
        auto* list = new MultipleOptionSelectionViewController;
        list->allItems = request.items;
        list->allItemsSelectionState = request.selectionState;
        list->title = request.title;
        list->delegate = this;
        push(list);
        return;
    }
    auto* list = new OptionSelectionViewController;
    list->allItems = request.items;
    list->selectedIndex = request.selectedIndex;
    list->tag = request.tag;
    list->title = request.title;
    list->delegate = this;
    push(list);
}
