/*
 * Declares the three pickers and their delegate interfaces. Each delegate method has an empty
 * default body, so an implementer overrides only what it needs. Callers fill the public fields
 * (items, selection, title, delegate, tag) before the view loads. viewDidLoad is the only place
 * title is copied into the navigation bar.
 */
#pragma once
#include "platform/ui/TableViewController.h"

#include <QList>
#include <QStringList>

using platform::IndexPath;

class OptionSelectionViewControllerDelegate {
public:
    virtual ~OptionSelectionViewControllerDelegate() = default;
    // text is the tapped cell's label, or the model string when the table returns no cell. tag is
    // the controller's tag, passed back unchanged.
    virtual void didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text, int tag)
    {
        (void)indexPath, (void)text, (void)tag;
    }
};

class TwoTierOptionSelectionViewControllerDelegate {
public:
    virtual ~TwoTierOptionSelectionViewControllerDelegate() = default;
    virtual void didSelectRowAtIndexPath(const IndexPath& indexPath, const QString& text) { (void)indexPath, (void)text; }
};

class MultipleOptionSelectionViewControllerDelegate {
public:
    virtual ~MultipleOptionSelectionViewControllerDelegate() = default;
    virtual void didSelectItems(const QList<bool>& allItemsSelectionState) { (void)allItemsSelectionState; }
};

// Single choice: one list, one marked row. A tap on another row marks it
// and reports it at once; the list stays until the user goes back.
class OptionSelectionViewController : public platform::TableViewController {
    Q_OBJECT
public:
    explicit OptionSelectionViewController(QObject* parent = nullptr);

    QStringList allItems;
    // Defaults to 0, so the first row is marked unless the caller sets another. A negative or
    // too-large value marks no row.
    int selectedIndex = 0;
    // The controller never deletes its delegate and calls it only while it is non-null.
    OptionSelectionViewControllerDelegate* delegate = nullptr;
    int tag = 0;
    QString title;

    void viewDidLoad() override;
    int tableViewNumberOfRowsInSection(platform::TableView*, int) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView*, const IndexPath&) override;
};

// Two independent single choices on one screen, one per titled section.
class TwoTierOptionSelectionViewController : public platform::TableViewController {
    Q_OBJECT
public:
    explicit TwoTierOptionSelectionViewController(QObject* parent = nullptr);

    // One string list per section. Only the first two are shown, because
    // numberOfSectionsInTableView returns 2.
    QList<QStringList> allItemsArray;
    // One selected row per section, where -1 means nothing is chosen there.
    QList<int> selectedIndices{-1, -1};
    // Read with value(), so a missing header shows as an empty title.
    QStringList sectionHeaders;
    TwoTierOptionSelectionViewControllerDelegate* delegate = nullptr;
    QString title;

    void viewDidLoad() override;
    int numberOfSectionsInTableView(platform::TableView*) override { return 2; }
    int tableViewNumberOfRowsInSection(platform::TableView*, int section) override;
    QString tableViewTitleForHeaderInSection(platform::TableView*, int section) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView*, const IndexPath&) override;
};

// Multiple choice: taps flip rows; the whole state goes to the delegate
// each time the list leaves the screen.
class MultipleOptionSelectionViewController : public platform::TableViewController {
    Q_OBJECT
public:
    explicit MultipleOptionSelectionViewController(QObject* parent = nullptr);

    QStringList allItems;
    // Parallel to allItems by index. It may be shorter, and a missing entry counts as false; a tap
    // grows it up to the tapped row.
    QList<bool> allItemsSelectionState;
    MultipleOptionSelectionViewControllerDelegate* delegate = nullptr;
    QString title;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    int tableViewNumberOfRowsInSection(platform::TableView*, int) override;
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(platform::TableView*, const IndexPath&) override;
};
