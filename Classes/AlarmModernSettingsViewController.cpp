/*
 * Lists every alarm the alarm engine holds as a plain table of custom rows, each showing time,
 * name with time left, repeat days and an on/off switch, under an add button used as the table
 * header. Flipping a row's switch rewrites that alarm through AlarmsManager with all its other
 * fields re-read; edit mode hides the switches and allows deleting and moving rows. Tapping a row
 * or the add button opens AlarmDetailViewController in its own navigation controller, and its
 * delegate callbacks reload the table. A ring-ended notification refreshes the visible rows in
 * place.
 */
#include "Classes/AlarmModernSettingsViewController.h"

#include "Classes/SettingsManagerViewController.h"

#include "Classes/AlarmScreenHelpers.h"
#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "engine/DateTimeFormatter.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Font.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {
const QString kCellIdentifier = QStringLiteral("AlarmModernSettingsViewController-Cell-1");
// Used both as the table's row height and as the cell's own frame height, so the vertically
// centered switch sits mid-row.
constexpr double kRowHeight = 92.0;

// One presenter hook shared by every instance, set through setEditorPresenter; when empty,
// openEditorWithMode falls back to other presenters.
AlarmModernSettingsViewController::EditorPresenter& presenterHook()
{
    static AlarmModernSettingsViewController::EditorPresenter p;
    return p;
}

// The alarm must be non-null; its ID attribute is what rows and switches use to find it again.
int idOf(const platform::ManagedObjectPtr& alarm) { return alarm->value(QStringLiteral("ID")).toInt(); }
} // namespace

// ---- the cell

AlarmModernSettingsTableCell::AlarmModernSettingsTableCell(const QString& reuseIdentifier)
    : TableViewCell(StyleDefault, reuseIdentifier)
{
    // Three stacked lines at y 6, 44 and 66, and a switch whose top is half of the row height
    // minus the switch height.
    setFrame(QRectF(0, 0, 320, kRowHeight));
    lblLine1_ = new platform::Label(QRectF(15, 6, 220, 36));
    lblLine1_->setFont(platform::Font::boldSystemFontOfSize(30));
    lblLine2_ = new platform::Label(QRectF(15, 44, 230, 20));
    lblLine2_->setFont(platform::Font::systemFontOfSize(14));
    lblLine3_ = new platform::Label(QRectF(15, 66, 230, 18));
    lblLine3_->setFont(platform::Font::systemFontOfSize(13));
    lblLine3_->setTextColor(platform::Color::white(0.45));
    switchAlarmOnOff_ = new platform::Switch(QRectF(254, (kRowHeight - platform::Switch::Height) / 2, 0, 0));
    for (QWidget* w : {static_cast<QWidget*>(lblLine1_), static_cast<QWidget*>(lblLine2_),
                       static_cast<QWidget*>(lblLine3_), static_cast<QWidget*>(switchAlarmOnOff_)})
        contentView()->addSubview(w);
    // Run once here so the labels already fit beside the switch before the first real layout pass.
    layoutSubviews();
}

// Clears the background view; configureCell calls this on every configuration, reused cells
// included.
void AlarmModernSettingsTableCell::doCustomInitTasks() { setBackgroundView(nullptr); }

void AlarmModernSettingsTableCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    if (!switchAlarmOnOff_)
        return; // the platform cell lays out before the lines exist
    // The switch sits 15 from the right edge; labels stop 8 before it, or 10 from the edge while
    // editing. With width 320 and a 51-wide switch: switch at x 254, labels from x 15 end at 246,
    // so 231 wide.
    const double w = contentView()->frame().width();
    QRectF s = switchAlarmOnOff_->frame();
    s.moveLeft(w - 15 - s.width());
    switchAlarmOnOff_->setFrame(s);
    // The list hides the switch exactly while editing.
    const double end = isEditing() ? w - 10 : s.left() - 8;
    for (platform::Label* l : {lblLine1_, lblLine2_, lblLine3_}) {
        QRectF f = l->frame();
        // The width is clamped at zero on a very narrow content view.
        f.setWidth(std::max(0.0, end - f.left()));
        l->setFrame(f);
    }
}

// ---- the page

void AlarmModernSettingsViewController::setEditorPresenter(EditorPresenter presenter)
{
    // Replaces the hook for all instances; every later openEditorWithMode call uses it.
    presenterHook() = std::move(presenter);
}

AlarmModernSettingsViewController::AlarmModernSettingsViewController(QObject* parent)
    : TableViewController(TableView::StylePlain, parent)
{
}

AlarmModernSettingsViewController::~AlarmModernSettingsViewController()
{
    // Stops the ring observer, which captures this, and detaches the editor only if it still names
    // this page as its delegate.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (editor_ && editor_->delegate() == this)
        editor_->setDelegate(nullptr);
}

void AlarmModernSettingsViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    setTitle(QStringLiteral("Alarms"));
    navigationItem()->setLeftBarButtonItem(new platform::BarButtonItem(
        QStringLiteral("Close"), platform::BarButtonItem::StyleBordered, [this] { btnClose_Tapped(); }));
    navigationItem()->setRightBarButtonItem(editButtonItem());
    showBGAlarmAlert();
    tableView()->setRowHeight(kRowHeight);

    // The add button is the table header, so it scrolls with the rows and sits above the first
    // alarm.
    btnAddAlarm_ = new platform::Button(platform::Button::TypeCustom);
    btnAddAlarm_->setFrame(QRectF(0, 0, 320, 44));
    btnAddAlarm_->setBackgroundColor(platform::Color::whiteColor());
    btnAddAlarm_->setTitle(QStringLiteral("+ Add Alarm"), platform::Button::StateNormal);
    btnAddAlarm_->setTitleColor(platform::Color::rgba(0.0, 0.478, 1.0), platform::Button::StateNormal);
    btnAddAlarm_->addTarget(this, [this](platform::Button*) { btnAddAlarm_Tapped(); }, platform::Button::TouchUpInside);
    // A half-point line along the button's bottom edge, at y 43 for the 44-tall button.
    auto* separator = new platform::View(QRectF(0, btnAddAlarm_->bounds().height() - 1, 320, 0.5));
    separator->setBackgroundColor(platform::Color::white(0.667));
    btnAddAlarm_->addSubview(separator);
    tableView()->setTableHeaderView(btnAddAlarm_);
    // A ring over the list switches a one-time alarm off or snoozes one:
    // the rows say so as the list comes back, not at the next reload.
    platform::NotificationCenter::defaultCenter().addObserver(this, NOTIFICATION_ALARM_RINGING_ENDED,
                                                              [this](const platform::Notification&) { ringEnded(); });
}

void AlarmModernSettingsViewController::showBGAlarmAlert()
{
    // Shows only when the stored flag equals 0, then stores 1, so later loads skip the alert.
    if (SettingsManager::getSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN) != QStringLiteral("0"))
        return;
    auto* alert = new platform::AlertView(
        QStringLiteral("Important!"),
        QStringLiteral("As with all 3rd party alarm apps, Alarm Clock Zelk must be running for the alarm to ring. If "
                       "the app is not running, you will receive a notification and Classic sound. Also if you choose "
                       "to close the app, please don't turn your iPhone to silent mode."),
        nullptr, QStringLiteral("OK"), {});
    alert->show();
    SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("1"));
}

void AlarmModernSettingsViewController::btnClose_Tapped()
{
    // Closing is left to whatever observes this notification; the page does not dismiss itself.
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}

int AlarmModernSettingsViewController::tableViewNumberOfRowsInSection(TableView*, int)
{
    // A single section with one row per alarm, recounted on each call.
    return int(AlarmsManager::sharedInstance().allAlarms().size());
}

TableViewCell* AlarmModernSettingsViewController::tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    // qobject_cast gives null for a reused cell of another class, which is then replaced by a new
    // one.
    auto* cell = qobject_cast<AlarmModernSettingsTableCell*>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell)
        cell = new AlarmModernSettingsTableCell(kCellIdentifier);
    // A row index beyond the alarm list gets its cell back without configuration.
    if (const platform::ManagedObjectPtr alarm = AlarmsManager::sharedInstance().allAlarms().value(ip.row))
        configureCell(cell, alarm);
    return cell;
}

void AlarmModernSettingsViewController::configureCell(AlarmModernSettingsTableCell* cell, const platform::ManagedObjectPtr& alarm)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    cell->lblLine1()->setText(
        DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(alarmscreens::timeOfAlarm(alarm)));
    cell->lblLine2()->setText(QStringLiteral("%1, %2").arg(alarm->value(QStringLiteral("Name")).toString(),
                                                          am.getRemainingTimeOfAlarmToFire(alarm)));
    cell->lblLine3()->setText(AlarmsManager::getRepeatDaysDescriptionFromCode(alarm->value(QStringLiteral("RepeatDays")).toString()));
    platform::Switch* sw = cell->switchAlarmOnOff();
    sw->setHidden(isEditing());
    sw->setOn(alarm->value(QStringLiteral("IsEnabled")).toBool());
    // The tag carries the alarm ID, not the row, so the handler finds the right alarm even after
    // rows move.
    sw->setTag(idOf(alarm));
    sw->removeAllTargets(); // a reused cell keeps one binding
    sw->addTarget(this, [this](platform::Control* c) { switchAlarmOnOff_ValueChanged(static_cast<platform::Switch*>(c)); },
                  platform::Control::EventValueChanged);
    cell->doCustomInitTasks();
}

void AlarmModernSettingsViewController::ringEnded()
{
    // The rows shown are brought up to date where they are: unlike a
    // reload, this keeps the focus on its control and a delete asked for.
    const QList<platform::ManagedObjectPtr>& alarms = AlarmsManager::sharedInstance().allAlarms();
    for (const IndexPath& ip : tableView()->indexPathsForVisibleRows()) {
        auto* cell = qobject_cast<AlarmModernSettingsTableCell*>(tableView()->cellForRowAtIndexPath(ip));
        // A visible row index beyond the current list is skipped.
        if (cell && ip.row < alarms.size())
            configureCell(cell, alarms.at(ip.row));
    }
}

void AlarmModernSettingsViewController::switchAlarmOnOff_ValueChanged(platform::Switch* sender)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    // Looks the alarm up by the ID in the tag; if no alarm has that ID, the toggle is ignored.
    const platform::ManagedObjectPtr a = am.getAlarmWithID(sender->tag());
    if (!a)
        return;
    const auto v = [&a](const char* key) { return a->value(QString::fromLatin1(key)); };
    // Every field but the enabled flag is written back as stored; no ring state argument is given.
    am.updateAlarmWithID(idOf(a), sender->isOn(), v("Name").toString(), alarmscreens::timeOfAlarm(a), v("Sound").toString(),
                         v("RepeatDays").toString(), v("Volume").toFloat(), v("SoundFadeInMins").toInt(),
                         v("SnoozeMins").toInt(), v("ShouldVibrate").toBool(), v("ShuffleiPodMusic").toBool(),
                         v("Music").toString(), v("SelectedSoundType").toInt(), v("AutoSnoozeSecs").toInt(),
                         v("AutoSnoozeTotalTimes").toInt());
    tableView()->reloadData();
}

void AlarmModernSettingsViewController::setEditing(bool editing, bool animated)
{
    // Also shows or hides the switches on rows already visible; rows configured later get the same
    // state from configureCell.
    TableViewController::setEditing(editing, animated);
    for (const IndexPath& ip : tableView()->indexPathsForVisibleRows())
        if (auto* cell = qobject_cast<AlarmModernSettingsTableCell*>(tableView()->cellForRowAtIndexPath(ip)))
            cell->switchAlarmOnOff()->setHidden(editing);
}

int AlarmModernSettingsViewController::tableViewEditingStyleForRowAtIndexPath(TableView*, const IndexPath&)
{
    // Outside edit mode rows have no editing style, so they offer no delete.
    return isEditing() ? TableViewCell::EditingStyleDelete : TableViewCell::EditingStyleNone;
}

void AlarmModernSettingsViewController::tableViewMoveRowAtIndexPath(TableView* tableView, const IndexPath& from,
                                                                    const IndexPath& to)
{
    // Reorders in the engine first, then reloads so the rows follow its order.
    AlarmsManager::sharedInstance().relocateAlarmAtIndex(from.row, to.row);
    tableView->reloadData();
}

void AlarmModernSettingsViewController::tableViewCommitEditingStyle(TableView* tableView, int editingStyle,
                                                                    const IndexPath& ip)
{
    if (editingStyle != TableViewCell::EditingStyleDelete)
        return;
    AlarmsManager& am = AlarmsManager::sharedInstance();
    // The alarm is found by row and deleted by ID; the data goes before the row, so the row count
    // already matches when the table removes it.
    const platform::ManagedObjectPtr alarm = am.allAlarms().value(ip.row);
    if (!alarm)
        return;
    am.deleteAlarmWithID(idOf(alarm));
    tableView->deleteRowsAtIndexPaths({ip}, TableView::RowAnimationFade);
}

void AlarmModernSettingsViewController::tableViewDidSelectRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    tableView->deselectRowAtIndexPath(ip, true);
    const platform::ManagedObjectPtr alarm = AlarmsManager::sharedInstance().allAlarms().value(ip.row);
    if (alarm)
        openEditorWithMode(AlarmDetailViewController::ModeEdit, idOf(alarm));
}

void AlarmModernSettingsViewController::btnAddAlarm_Tapped()
{
    openEditorWithMode(AlarmDetailViewController::ModeNew, -1);
}

void AlarmModernSettingsViewController::openEditorWithMode(int mode, int alarmID)
{
    auto* editor = new AlarmDetailViewController;
    editor->setAlarmDetailVCMode(mode);
    // Only edit mode passes an ID; a new alarm keeps the editor's -1.
    if (mode == AlarmDetailViewController::ModeEdit)
        editor->setCurrentAlarmID(alarmID);
    editor->setDelegate(this);
    // Kept so the destructor can detach this page from the editor.
    editor_ = editor;
    auto* nav = new platform::NavigationController(editor);
    // The settings window presents the editor over every tab.
    platform::ViewController* presenter = presenterHook() ? presenterHook()() : SettingsManagerViewController::me();
    // Without a hook or a settings window, the page's navigation controller presents, or else the
    // page itself.
    if (!presenter)
        presenter = navigationController() ? static_cast<platform::ViewController*>(navigationController()) : this;
    presenter->presentViewController(nav, true);
}

void AlarmModernSettingsViewController::willCloseWithSaveStatus(bool saved)
{
    // A cancel leaves the rows as they are; only a save reloads.
    if (saved)
        tableView()->reloadData();
}

// A deletion in the editor always reloads the list.
void AlarmModernSettingsViewController::willCloseWithAlarmDeleted(int) { tableView()->reloadData(); }
