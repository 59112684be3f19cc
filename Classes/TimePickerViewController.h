#pragma once
#include "platform/ui/DatePicker.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QTime>

class TimePickerViewControllerDelegate {
public:
    virtual ~TimePickerViewControllerDelegate() = default;
    virtual void didEndPickingTime(const QDateTime& date) = 0;
};

// Picks an alarm's time: a one-row grouped table showing the picked time
// in the clock's 12- or 24-hour form, and a time wheel over its lower part.
// The picked time goes back to the delegate whenever the screen disappears.
class TimePickerViewController : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate {
    Q_OBJECT
public:
    explicit TimePickerViewController(QObject* parent = nullptr);
    ~TimePickerViewController() override;

    platform::DatePicker* datePicker() const { return datePicker_; }
    platform::TableView* dateTableView() const { return dateTableView_; }
    const QDateTime& initialDate() const { return initialDate_; }
    void setInitialDate(const QDateTime& date) { initialDate_ = date; }
    TimePickerViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(TimePickerViewControllerDelegate* d) { delegate_ = d; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void datePicker_ValueChanged();

    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o == platform::InterfaceOrientationPortrait; }

    int tableViewNumberOfRowsInSection(platform::TableView*, int) override { return 1; }
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView* tableView,
                                                            const platform::IndexPath& indexPath) override;

private:
    QPointer<platform::DatePicker> datePicker_;
    QPointer<platform::TableView> dateTableView_;
    QDateTime initialDate_;
    TimePickerViewControllerDelegate* delegate_ = nullptr;
};
