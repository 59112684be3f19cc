#pragma once
#include "Classes/OptionSelectionViewController.h"

#include "platform/ui/Button.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"

#include <QPointer>

// The "Clock" page: two picture buttons choose the face (LCD or flip) and
// the table shows that face's switches and, for LCD, its colour. Every
// change is stored at once.
class ClockSettingsViewController : public platform::TableViewController, public OptionSelectionViewControllerDelegate {
    Q_OBJECT
public:
    // The colour list, in order; the chosen text is the stored value.
    static const QStringList& lcdColors();
    // The setting key a switch tag stands for (empty for an unknown tag).
    static QString settingKeyForSwitchTag(int tag);

    explicit ClockSettingsViewController(QObject* parent = nullptr);

    platform::View* headerView() const { return headerView_; }
    platform::Button* btnLCDClock() const { return btnLCDClock_; }
    platform::Button* btnFlipClock() const { return btnFlipClock_; }
    const QString& currentClockType() const { return currentClockType_; }

    void viewDidLoad() override;
    void initFromDatabase();
    void updateClockButtonImages();
    void btnLCDClock_Tapped();
    void btnFlipClock_Tapped();
    void btnClose_Tapped();
    void switchToggled(platform::Switch* sw);
    void didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text, int tag) override;

    int tableViewNumberOfRowsInSection(platform::TableView*, int) override;
    QString tableViewTitleForHeaderInSection(platform::TableView*, int) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView*, const IndexPath&) override;

private:
    void chooseFace(const QString& type);

    QPointer<platform::View> headerView_;
    QPointer<platform::Button> btnLCDClock_, btnFlipClock_;
    QString currentClockType_;
};
