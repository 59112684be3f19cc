#pragma once
#include "Classes/AlarmDetailViewController.h"

#include "platform/store/Store.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"

#include <QPointer>

// One alarm of the list: its time, its name with the time left, its
// repeat days, and a switch that turns it on or off.
class AlarmModernSettingsTableCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit AlarmModernSettingsTableCell(const QString& reuseIdentifier);

    platform::Label* lblLine1() const { return lblLine1_; }
    platform::Label* lblLine2() const { return lblLine2_; }
    platform::Label* lblLine3() const { return lblLine3_; }
    platform::Switch* switchAlarmOnOff() const { return switchAlarmOnOff_; }
    void doCustomInitTasks();
    // The lines take the width the content view has left them (less while
    // editing, less again while a Delete button shows) and the switch keeps
    // to its right edge.
    void layoutSubviews() override;

private:
    platform::Label* lblLine1_ = nullptr;
    platform::Label* lblLine2_ = nullptr;
    platform::Label* lblLine3_ = nullptr;
    platform::Switch* switchAlarmOnOff_ = nullptr;
};

// The "Alarms" page of the settings window: every alarm with an on/off
// switch, reordering and deleting in edit mode, and the editor for a tapped
// alarm or a new one. The first showing ever warns that alarms ring only
// while the app runs.
class AlarmModernSettingsViewController : public platform::TableViewController, public AlarmDetailViewControllerDelegate {
    Q_OBJECT
public:
    explicit AlarmModernSettingsViewController(QObject* parent = nullptr);
    ~AlarmModernSettingsViewController() override;

    // Who presents the editor: by default the screen's own navigation
    // controller (or the screen itself). The settings window sets itself.
    using EditorPresenter = std::function<platform::ViewController*()>;
    static void setEditorPresenter(EditorPresenter presenter);

    platform::Button* btnAddAlarm() const { return btnAddAlarm_; }

    void viewDidLoad() override;
    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o == platform::InterfaceOrientationPortrait; }

    void showBGAlarmAlert();
    void btnClose_Tapped();
    void btnAddAlarm_Tapped();
    void switchAlarmOnOff_ValueChanged(platform::Switch* sender);
    void setEditing(bool editing, bool animated) override;

    // The editor most recently opened, while it is open.
    AlarmDetailViewController* openEditor() const { return editor_; }

    void willCloseWithSaveStatus(bool saved) override;
    void willCloseWithAlarmDeleted(int alarmID) override;

    int numberOfSectionsInTableView(platform::TableView*) override { return 1; }
    int tableViewNumberOfRowsInSection(platform::TableView*, int section) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView* tableView,
                                                            const platform::IndexPath& indexPath) override;
    bool tableViewCanMoveRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override { return true; }
    void tableViewMoveRowAtIndexPath(platform::TableView* tableView, const platform::IndexPath& from,
                                     const platform::IndexPath& to) override;
    int tableViewEditingStyleForRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override;
    void tableViewCommitEditingStyle(platform::TableView* tableView, int editingStyle,
                                     const platform::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView* tableView, const platform::IndexPath& indexPath) override;

private:
    void openEditorWithMode(int mode, int alarmID);
    void configureCell(AlarmModernSettingsTableCell* cell, const platform::ManagedObjectPtr& alarm);
    void ringEnded();

    QPointer<platform::Button> btnAddAlarm_;
    QPointer<AlarmDetailViewController> editor_;
};
