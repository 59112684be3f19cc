#pragma once
#include "Classes/OptionSelectionViewController.h"

#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"

// The "Misc" page: dimming by sliding, the shake function, background
// alarms, the battery display and the auto-lock times.
class MiscSettingsViewController : public platform::TableViewController,
                                   public TwoTierOptionSelectionViewControllerDelegate,
                                   public OptionSelectionViewControllerDelegate {
    Q_OBJECT
public:
    struct ShakeFunction {
        QString value, shortName, longText;
    };
    // In list order.
    static const QList<ShakeFunction>& shakeFunctions();
    // The list row of a stored value, compared without regard to case; -1
    // when none matches.
    static int shakeFunctionIndex(const QString& stored);

    explicit MiscSettingsViewController(QObject* parent = nullptr);

    void viewDidLoad() override;
    void slideToDimSwitch_ValueChanged(platform::Switch* sw);
    void backgroundAlarmsSwitch_ValueChanged(platform::Switch* sw);
    void batteryDisplaySwitch_ValueChanged(platform::Switch* sw);
    void btnClose_Tapped();
    // From the shake list.
    void didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text, int tag) override;
    // From the auto-lock lists.
    void didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text) override;

    int tableViewNumberOfRowsInSection(platform::TableView*, int) override { return 5; }
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView*, const IndexPath&) override;

private:
    void openShakeList();
    void openAutoLockLists();
};
