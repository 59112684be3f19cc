/*
 * loadView builds a grouped one-row table and a date picker over its lower part. Each change of
 * the wheel reloads the table, so the row follows the picked time. initialDate_ is applied only in
 * viewDidLoad, so setInitialDate must be called before the view loads. viewWillDisappear reports
 * the picker's date to the delegate.
 */
#include "Classes/TimePickerViewController.h"

#include "engine/DateTimeFormatter.h"
#include "Classes/ScreenLook.h"

#include "platform/foundation/Application.h"

TimePickerViewController::TimePickerViewController(QObject* parent) : ViewController(parent) {}

TimePickerViewController::~TimePickerViewController()
{
    // Clears the table's data source and delegate so the table keeps no pointer to this controller
    // after it is gone.
    if (dateTableView_) {
        dateTableView_->setDataSource(nullptr);
        dateTableView_->setDelegate(nullptr);
    }
}

void TimePickerViewController::loadView()
{
    ViewController::loadView();
    const QSize screen = platform::Application::shared().mainScreenSize();
    platform::View* root = view();
    root->setFrame(QRectF(QPointF(0, 0), screen));
    root->setBackgroundColor(screenlook::groupedBackgroundColor());

    // On a 568-point-tall screen the picker moves down by 88, to y 288 instead of 200.
    const double extra = screen.height() == 568 ? 88 : 0;
    dateTableView_ = new platform::TableView(QRectF(0, 0, 320, 568), platform::TableView::StyleGrouped);
    dateTableView_->setDataSource(this);
    dateTableView_->setDelegate(this);
    root->addSubview(dateTableView_);

    datePicker_ = new platform::DatePicker(QRectF(0, 200 + extra, 320, 216));
    datePicker_->setUses24HourClock(DateTimeFormatter::uses24HourFormat());
    // Every value change runs datePicker_ValueChanged, which reloads the table.
    datePicker_->addTarget(this, [this](platform::Control*) { datePicker_ValueChanged(); },
                           platform::Control::EventValueChanged);
    root->addSubview(datePicker_);
}

void TimePickerViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    datePicker_->setDate(initialDate_);
}

void TimePickerViewController::datePicker_ValueChanged() { dateTableView_->reloadData(); }

platform::TableViewCell* TimePickerViewController::tableViewCellForRowAtIndexPath(platform::TableView* tableView,
                                                                                   const platform::IndexPath&)
{
    static const QString kIdentifier = QStringLiteral("TimePickerViewController-Cell");
    platform::TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(kIdentifier);
    if (!cell)
        cell = new platform::TableViewCell(platform::TableViewCell::StyleValue1, kIdentifier);
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyleNone);
    cell->textLabel()->setText(QStringLiteral("Time"));
    // The row reads the picker's current date each time it is built, formatted by the shared
    // formatter's current 12- or 24-hour setting.
    cell->detailTextLabel()->setText(
        DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(datePicker_->date()));
    return cell;
}

void TimePickerViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    if (delegate_)
        delegate_->didEndPickingTime(datePicker_->date());
}
