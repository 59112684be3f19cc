/*
 * The "Misc" settings table has five rows in one section. Its switch rows write "1" or "0"
 * straight to SettingsManager when toggled. Tapping row 1 pushes a single list of shake functions,
 * and tapping row 4 pushes a two-section list of auto-lock intervals. Choices come back through
 * the two didSelectRowAtIndexPath overloads, which store the setting and then refresh the display.
 * All settings are read as strings, and a missing key reads as an empty string.
 */
#include "Classes/MiscSettingsViewController.h"

#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "platform/foundation/NotificationCenter.h"

using platform::TableView;
using platform::TableViewCell;

namespace {

// A missing key gives an empty string, so its switch shows off and its list index is -1.
QString setting(const QString& key) { return SettingsManager::getSettingForKey(key).value_or(QString()); }

void writeSwitch(const QString& key, platform::Switch* sw)
{
    SettingsManager::updateSettingForKey(key, sw->isOn() ? QStringLiteral("1") : QStringLiteral("0"));
}

// The index of a minute value in the interval list; the last one wins and
// -1 marks nothing.
int autoLockIndex(const QString& stored)
{
    // Surrounding spaces are ignored: " 5 " gives 5, and if 5 sits at index 2 of the interval list
    // the result is 2. A non-number such as "never" gives -1.
    bool ok = false;
    const int mins = stored.trimmed().toInt(&ok);
    if (!ok)
        return -1;
    return int(AlarmsManager::sharedInstance().allAutoLockIntervals().lastIndexOf(mins));
}

} // namespace

const QList<MiscSettingsViewController::ShakeFunction>& MiscSettingsViewController::shakeFunctions()
{
    // Built once. Its order is both the row order of the shake list and the index stored in
    // selectedIndex.
    static const QList<ShakeFunction> list{
        {SETTING_MISC_SHAKE_FUNCTION_NONE, QStringLiteral("None"), QStringLiteral("None")},
        {SETTING_MISC_SHAKE_FUNCTION_TORCH, QStringLiteral("Torch On/Off"), QStringLiteral("Toggle Torch On/Off")},
        {SETTING_MISC_SHAKE_FUNCTION_ALARM_SNOOZE, QStringLiteral("Snooze Alarm"), QStringLiteral("Snooze the Ringing Alarm")},
        {SETTING_MISC_SHAKE_FUNCTION_ALARM_OFF, QStringLiteral("Turn Off Alarm"), QStringLiteral("Turn Off the Ringing Alarm")},
    };
    return list;
}

int MiscSettingsViewController::shakeFunctionIndex(const QString& stored)
{
    const auto& all = shakeFunctions();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].value.compare(stored, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

MiscSettingsViewController::MiscSettingsViewController(QObject* parent) : TableViewController(TableView::StyleGrouped, parent) {}

void MiscSettingsViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(QStringLiteral("Misc"));
    SettingsManagerViewController::installCloseButton(this);
}

void MiscSettingsViewController::slideToDimSwitch_ValueChanged(platform::Switch* sw) { writeSwitch(SETTING_MISC_SLIDE_TO_DIM, sw); }
void MiscSettingsViewController::backgroundAlarmsSwitch_ValueChanged(platform::Switch* sw)
{
    writeSwitch(SETTING_MISC_BACKGROUND_ALARMS_ON, sw);
}
void MiscSettingsViewController::batteryDisplaySwitch_ValueChanged(platform::Switch* sw)
{
    writeSwitch(SETTING_MISC_BATTERY_DISPLAY_ON, sw);
}

void MiscSettingsViewController::btnClose_Tapped()
{
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}

void MiscSettingsViewController::didSelectRowAtIndexPath(const IndexPath& indexPath, const QString&, int)
{
    // Ignores rows outside the list rather than indexing past it.
    if (indexPath.row < 0 || indexPath.row >= shakeFunctions().size())
        return;
    const ShakeFunction& f = shakeFunctions()[indexPath.row];
    SettingsManager::updateSettingForKey(SETTING_MISC_SHAKE_FUNCTION, f.value);
    // Updates the shake row's visible cell in place. If that cell is not loaded, nothing changes
    // here, and the cell reads the stored value when it is next built.
    if (TableViewCell* cell = tableView()->cellForRowAtIndexPath({0, 1}); cell && cell->detailTextLabel())
        cell->detailTextLabel()->setText(f.shortName);
}

void MiscSettingsViewController::didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text)
{
    // Section 0 is the battery list and any other section is the charger list, matching the order
    // of sectionHeaders in openAutoLockLists.
    const QString key = indexPath.section == 0 ? SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS : SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS;
    // The chosen description is turned back into minutes before storing. The reload then shows the
    // result.
    SettingsManager::updateSettingForKey(key, QString::number(AlarmsManager::getAutoLockMinsFromDescription(text)));
    tableView()->reloadData();
}

TableViewCell* MiscSettingsViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // Reuses a queued cell with the same identifier, or makes a new one.
    auto cellFor = [tv](int style, const QString& id) {
        TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(id);
        return cell ? cell : new TableViewCell(style, id);
    };
    // Each build makes a fresh switch whose value-changed event calls the given member function on
    // this controller.
    auto switchFor = [this](const QString& key, void (MiscSettingsViewController::*action)(platform::Switch*)) {
        auto* sw = new platform::Switch(QRectF());
        // Only the exact string "1" shows as on.
        sw->setOn(setting(key) == QLatin1String("1"));
        sw->addTarget(this, [this, action](platform::Control* c) { (this->*action)(static_cast<platform::Switch*>(c)); },
                      platform::Control::EventValueChanged);
        return sw;
    };
    TableViewCell* cell = nullptr;
    // Row 0 is slide-to-dim, row 1 the shake function, rows 2 and 3 background alarms and battery
    // info, and any other row (4 of the five) is auto-lock.
    switch (ip.row) {
    case 0:
        cell = cellFor(TableViewCell::StyleSubtitle, QStringLiteral("MiscSettingsViewController-Cell-UISwitch"));
        cell->textLabel()->setText(QStringLiteral("Slide Finger \u2191\u2193"));
        cell->detailTextLabel()->setText(QStringLiteral("Adjust the brightness"));
        cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
        cell->setAccessoryView(switchFor(SETTING_MISC_SLIDE_TO_DIM, &MiscSettingsViewController::slideToDimSwitch_ValueChanged));
        break;
    case 1: {
        cell = cellFor(TableViewCell::StyleValue1, QStringLiteral("MiscSettingsViewController-Cell-Value1Style"));
        cell->textLabel()->setText(QStringLiteral("Shake Function"));
        const int at = shakeFunctionIndex(setting(SETTING_MISC_SHAKE_FUNCTION));
        // A stored value matching no entry leaves the detail blank.
        cell->detailTextLabel()->setText(at < 0 ? QString() : shakeFunctions()[at].shortName);
        cell->setSelectionStyle(TableViewCell::SelectionStyleBlue);
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        break;
    }
    case 2:
    case 3: {
        cell = cellFor(TableViewCell::StyleDefault, QStringLiteral("MiscSettingsViewController-Cell-UISwitch-DefaultStyle"));
        // Rows 2 and 3 share one cell identifier and differ only in text and switch.
        const bool bg = ip.row == 2;
        cell->textLabel()->setText(bg ? QStringLiteral("Background Alarms") : QStringLiteral("Battery Info"));
        cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
        cell->setAccessoryView(bg ? switchFor(SETTING_MISC_BACKGROUND_ALARMS_ON, &MiscSettingsViewController::backgroundAlarmsSwitch_ValueChanged)
                                  : switchFor(SETTING_MISC_BATTERY_DISPLAY_ON, &MiscSettingsViewController::batteryDisplaySwitch_ValueChanged));
        break;
    }
    default:
        cell = cellFor(TableViewCell::StyleDefault, QStringLiteral("MiscSettingsViewController-Cell-Default"));
        cell->textLabel()->setText(QStringLiteral("Auto-Lock"));
        cell->setSelectionStyle(TableViewCell::SelectionStyleBlue);
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        break;
    }
    return cell;
}

void MiscSettingsViewController::tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // Only rows 1 and 4 open a list; taps on switch rows just deselect.
    tv->deselectRowAtIndexPath(ip, true);
    if (ip.row == 1)
        openShakeList();
    else if (ip.row == 4)
        openAutoLockLists();
}

void MiscSettingsViewController::openShakeList()
{
    auto* list = new OptionSelectionViewController;
    list->title = QStringLiteral("Shake Function");
    for (const ShakeFunction& f : shakeFunctions())
        list->allItems << f.longText;
    list->tag = 0;
    const int at = shakeFunctionIndex(setting(SETTING_MISC_SHAKE_FUNCTION));
    // An unset or unknown value preselects the first entry.
    list->selectedIndex = at < 0 ? 0 : at;
    list->delegate = this;
    // Without a navigation controller the list is deleted and nothing is shown.
    if (platform::NavigationController* nav = navigationController())
        nav->pushViewController(list, true);
    else
        delete list;
}

void MiscSettingsViewController::openAutoLockLists()
{
    auto* lists = new TwoTierOptionSelectionViewController;
    lists->title = QStringLiteral("Auto-Lock");
    QStringList texts;
    for (int mins : AlarmsManager::sharedInstance().allAutoLockIntervals())
        texts << AlarmsManager::getAutoLockDescriptionFromMins(mins);
    // Both sections offer the same interval texts.
    lists->allItemsArray = {texts, texts};
    // Unset or unlisted values give -1 for that section.
    lists->selectedIndices = {autoLockIndex(setting(SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS)),
                              autoLockIndex(setting(SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS))};
    lists->sectionHeaders = {QStringLiteral("When on Battery Power"), QStringLiteral("When Plugged in Charger")};
    lists->delegate = this;
    if (platform::NavigationController* nav = navigationController())
        nav->pushViewController(lists, true);
    else
        delete lists;
}
