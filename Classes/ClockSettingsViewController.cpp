/*
 * Backs the clock page of the settings window. viewDidLoad builds a header with two face buttons
 * and reads the stored face, and the table's data source then builds its rows from
 * currentClockType_. A tap on a face goes through chooseFace, which stores the type, swaps the
 * button images and animates the old face's rows out and the new face's rows in. Switch rows store
 * "1" or "0" under the key their tag names. The LCD colour row opens an option list whose pick
 * comes back through didSelectRowAtIndexPath; each change goes to SettingsManager at once.
 */
#include "Classes/ClockSettingsViewController.h"

#include "engine/AppNotifications.h"
#include "engine/SettingKeys.h"
#include "Classes/SettingsImages.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "platform/foundation/NotificationCenter.h"

using platform::TableView;
using platform::TableViewCell;

namespace {

// One switch row: its label and the tag that settingKeyForSwitchTag turns into a setting key; the
// tag is also set on the switch, so switchToggled can find the key again.
struct SwitchRow {
    QString text;
    int tag;
};

// The LCD face's switches in table order. They fill rows 1 to 5 under the colour row at row 0, so
// row 3 shows "24-Hour Format" with tag 2.
const QList<SwitchRow>& lcdSwitchRows()
{
    static const QList<SwitchRow> rows{{QStringLiteral("Show Seconds"), 0}, {QStringLiteral("Show Day"), 1},
                                       {QStringLiteral("24-Hour Format"), 2}, {QStringLiteral("Show Next Alarm"), 3},
                                       {QStringLiteral("Vertical Mode"), 7}};
    return rows;
}

// The flip face's switches, which fill rows 0 and 1 because that face has no colour row.
const QList<SwitchRow>& flipSwitchRows()
{
    static const QList<SwitchRow> rows{{QStringLiteral("Show Date"), 4}, {QStringLiteral("24-Hour Format"), 5}};
    return rows;
}

} // namespace

const QStringList& ClockSettingsViewController::lcdColors()
{
    static const QStringList colors{QStringLiteral("Blue LCD"), QStringLiteral("Cyan LCD"), QStringLiteral("Green LCD"),
                                    QStringLiteral("Orange LCD"), QStringLiteral("Pink LCD"), QStringLiteral("Red LCD"),
                                    QStringLiteral("Yellow LCD")};
    return colors;
}

// A tag outside this switch gives an empty key, which switchToggled treats as nothing to store.
QString ClockSettingsViewController::settingKeyForSwitchTag(int tag)
{
    switch (tag) {
    case 0: return SETTING_CLOCK_LCD_SHOW_SECONDS;
    case 1: return SETTING_CLOCK_LCD_SHOW_WEEKDAY;
    case 2: return SETTING_CLOCK_LCD_24_HOUR_FORMAT;
    case 3: return SETTING_CLOCK_LCD_SHOW_NEXT_ALARM;
    case 4: return SETTING_CLOCK_FLIP_SHOW_DATE;
    case 5: return SETTING_CLOCK_FLIP_24_HOUR_FORMAT;
    case 7: return SETTING_CLOCK_LCD_VERTICAL_MODE;
    default: return {};
    }
}

ClockSettingsViewController::ClockSettingsViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

void ClockSettingsViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    currentClockType_.clear();
    navigationItem()->setTitle(QStringLiteral("Clock"));
    SettingsManagerViewController::installCloseButton(this);

    // A 320-point-wide header: two 120-point buttons at x 30 and 170 leave 30 points at each edge
    // and 20 between them.
    headerView_ = new platform::View(QRectF(0, 0, 320, 150));
    headerView_->setBackgroundColor(platform::Color::clear());
    btnLCDClock_ = new platform::Button(platform::Button::TypeCustom, headerView_);
    btnLCDClock_->setFrame(QRectF(30, 20, 120, 120));
    btnFlipClock_ = new platform::Button(platform::Button::TypeCustom, headerView_);
    btnFlipClock_->setFrame(QRectF(170, 20, 120, 120));
    btnLCDClock_->addTarget(this, [this](platform::Button*) { btnLCDClock_Tapped(); }, platform::Button::TouchUpInside);
    btnFlipClock_->addTarget(this, [this](platform::Button*) { btnFlipClock_Tapped(); }, platform::Button::TouchUpInside);
    // What the buttons show before a face is known.
    for (platform::Button* b : {btnLCDClock_.data(), btnFlipClock_.data()}) {
        // Both buttons start unselected, and they stay so when the stored type names neither face,
        // because updateClockButtonImages then changes nothing.
        const QString name = b == btnLCDClock_ ? QStringLiteral("ClockSettingsLCDClock.png") : QStringLiteral("ClockSettingsFlipClock.png");
        b->setImage(SettingsImages::imageNamed(name), platform::Button::StateNormal);
        b->setImage(SettingsImages::imageNamed(name), platform::Button::StateHighlighted);
    }
    tableView()->setTableHeaderView(headerView_);
    // Read last, once both buttons exist, since updateClockButtonImages returns early while either
    // button is null.
    initFromDatabase();
}

void ClockSettingsViewController::initFromDatabase()
{
    // A missing setting becomes an empty type, which the table treats as an unknown face with one
    // blank row.
    currentClockType_ = SettingsManager::getSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE).value_or(QString());
    updateClockButtonImages();
}

void ClockSettingsViewController::updateClockButtonImages()
{
    QString lcd, flip;
    if (currentClockType_ == CLOCK_TYPE_LCD) {
        lcd = QStringLiteral("ClockSettingsLCDClock_Selected.png");
        flip = QStringLiteral("ClockSettingsFlipClock.png");
    } else if (currentClockType_ == CLOCK_TYPE_FLIP) {
        lcd = QStringLiteral("ClockSettingsLCDClock.png");
        flip = QStringLiteral("ClockSettingsFlipClock_Selected.png");
    } else {
        return;
    }
    if (!btnLCDClock_ || !btnFlipClock_)
        return;
    for (int state : {int(platform::Button::StateNormal), int(platform::Button::StateHighlighted)}) {
        btnLCDClock_->setImage(SettingsImages::imageNamed(lcd), state);
        btnFlipClock_->setImage(SettingsImages::imageNamed(flip), state);
    }
}

void ClockSettingsViewController::chooseFace(const QString& type)
{
    // Tapping the face already shown does nothing; without this return the same rows would be
    // deleted and inserted again for no change.
    if (currentClockType_ == type)
        return;
    const QString old = currentClockType_;
    // The new type is set before the table update, so when the table asks for the row count the
    // data source already answers for the new face: LCD to flip deletes 6 rows, inserts 2 and then
    // reports 2.
    currentClockType_ = type;
    updateClockButtonImages();
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, type);
    // The old face's rows go, the new face's come; a blank row stood for an
    // unknown face.
    auto rowsOf = [](const QString& t) {
        QList<IndexPath> rows;
        // These counts must match tableViewNumberOfRowsInSection, so that the deleted and inserted
        // rows agree with the counts the data source reports before and after the update.
        const int n = t == CLOCK_TYPE_LCD ? 6 : t == CLOCK_TYPE_FLIP ? 2 : 1;
        for (int r = 0; r < n; ++r)
            rows.append({0, r});
        return rows;
    };
    TableView* tv = tableView();
    tv->beginUpdates();
    tv->deleteRowsAtIndexPaths(rowsOf(old), TableView::RowAnimationFade);
    tv->insertRowsAtIndexPaths(rowsOf(type), TableView::RowAnimationFade);
    tv->endUpdates();
}

void ClockSettingsViewController::btnLCDClock_Tapped() { chooseFace(CLOCK_TYPE_LCD); }
void ClockSettingsViewController::btnFlipClock_Tapped() { chooseFace(CLOCK_TYPE_FLIP); }

void ClockSettingsViewController::btnClose_Tapped()
{
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}

void ClockSettingsViewController::switchToggled(platform::Switch* sw)
{
    // The switch's tag, set when its cell was built, picks the key. The value is stored as "1" or
    // "0", which is what the cells compare against when they read it back.
    const QString key = settingKeyForSwitchTag(sw->tag());
    if (!key.isEmpty())
        SettingsManager::updateSettingForKey(key, sw->isOn() ? QStringLiteral("1") : QStringLiteral("0"));
}

void ClockSettingsViewController::didSelectRowAtIndexPath(const IndexPath&, const QString& text, int)
{
    // The option list hands back the chosen colour text, which is stored as it is.
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_COLOR, text);
    // Only the LCD face has a colour row. Its detail text is set in place, without reloading the
    // table, when that cell is on hand.
    if (currentClockType_ == CLOCK_TYPE_LCD)
        if (TableViewCell* cell = tableView()->cellForRowAtIndexPath({0, 0}); cell && cell->detailTextLabel())
            cell->detailTextLabel()->setText(text);
}

int ClockSettingsViewController::tableViewNumberOfRowsInSection(TableView*, int)
{
    // One row for each switch, plus the colour row: LCD gives 1 + 5 = 6, flip gives 2 and anything
    // else gives 1 blank row. The section index is ignored.
    if (currentClockType_ == CLOCK_TYPE_LCD)
        return 6;
    if (currentClockType_ == CLOCK_TYPE_FLIP)
        return 2;
    return 1;
}

QString ClockSettingsViewController::tableViewTitleForHeaderInSection(TableView*, int)
{
    return QStringLiteral("Global Clock Settings");
}

TableViewCell* ClockSettingsViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    const QString id = QStringLiteral("Cell");
    // Cells are reused, so every field a row may set (texts, selection style, accessory, switch)
    // is reset first. Otherwise a reused switch cell could turn up on the colour row or on a blank
    // row.
    TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(id);
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleValue1, id);
    cell->setSelectionStyle(TableViewCell::SelectionStyleBlue);
    cell->textLabel()->setText(QString());
    cell->detailTextLabel()->setText(QString());
    cell->setAccessoryType(TableViewCell::AccessoryNone);
    cell->setAccessoryView(nullptr);

    const bool lcd = currentClockType_ == CLOCK_TYPE_LCD;
    if (lcd && ip.row == 0) {
        cell->textLabel()->setText(QStringLiteral("LCD Color"));
        cell->detailTextLabel()->setText(SettingsManager::getSettingForKey(SETTING_CLOCK_LCD_COLOR).value_or(QString()));
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        return cell;
    }
    // On the LCD face the colour row takes row 0, so the switch rows are offset by one: row 3
    // reads index 2, "24-Hour Format", tag 2.
    const QList<SwitchRow>* rows = lcd ? &lcdSwitchRows() : currentClockType_ == CLOCK_TYPE_FLIP ? &flipSwitchRows() : nullptr;
    const int index = lcd ? ip.row - 1 : ip.row;
    if (!rows || index < 0 || index >= rows->size())
        return cell; // an unknown face: one blank row
    const SwitchRow& row = (*rows)[index];
    cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
    cell->textLabel()->setText(row.text);
    // Each cell build makes a new switch. It shows on only when the stored value is exactly "1",
    // so a missing setting shows off.
    auto* sw = new platform::Switch(QRectF());
    sw->setOn(SettingsManager::getSettingForKey(settingKeyForSwitchTag(row.tag)).value_or(QString()) == QLatin1String("1"));
    sw->setTag(row.tag);
    sw->addTarget(this, [this](platform::Control* c) { switchToggled(static_cast<platform::Switch*>(c)); },
                  platform::Control::EventValueChanged);
    cell->setAccessoryView(sw);
    return cell;
}

void ClockSettingsViewController::tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    if (currentClockType_ == CLOCK_TYPE_LCD && ip.row == 0) {
        auto* list = new OptionSelectionViewController;
        list->title = QStringLiteral("LCD Clock Color");
        list->allItems = lcdColors();
        list->tag = 0;
        const TableViewCell* cell = tv->cellForRowAtIndexPath(ip);
        // The preselection comes from the text the cell shows. Text that is not in the colour
        // list, such as an empty one, selects index 0, the first colour.
        const QString shown = cell && cell->detailTextLabel() ? cell->detailTextLabel()->text() : QString();
        const int at = lcdColors().indexOf(shown);
        list->selectedIndex = at < 0 ? 0 : at;
        list->delegate = this;
        // Without a navigation controller the list is never shown, so it is deleted here rather
        // than left without an owner.
        if (platform::NavigationController* nav = navigationController())
            nav->pushViewController(list, true);
        else
            delete list;
    }
    tv->deselectRowAtIndexPath(ip, true);
}
