/*
 * Offers the songs of the music library as a plain table, with one row per song. The rows index
 * into items_, which is read when the view loads, so the table data exists only after viewDidLoad.
 * marked_ holds the marked row indices; a tap toggles a mark, or with single selection picks the
 * song at once. done and cancel only report to the delegate, which must dismiss the picker.
 */
#include "platform/ui/MediaPickerController.h"

namespace platform {

MediaPickerController::MediaPickerController(int mediaTypes, QObject* parent)
    : TableViewController(TableView::StylePlain, parent), mediaTypes_(mediaTypes)
{
}

void MediaPickerController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    // marked_ stores indices into this list, so each row number stands for the song at that
    // position.
    items_ = MusicLibrary::allItems();
    setTitle(QStringLiteral("Songs"));
    navigationItem()->setLeftBarButtonItem(
        new BarButtonItem(QStringLiteral("Cancel"), BarButtonItem::StyleBordered, [this] { cancel(); }));
    // multiple_ is read only here, so changing it after the view has loaded adds or removes no
    // Done button.
    if (multiple_)
        navigationItem()->setRightBarButtonItem(
            new BarButtonItem(QStringLiteral("Done"), BarButtonItem::StyleDone, [this] { done(); }));
}

TableViewCell* MediaPickerController::tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    static const QString kIdentifier = QStringLiteral("MediaPickerController-Cell");
    // The accessory is set on every call because a reused cell may still carry another row's
    // checkmark.
    TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(kIdentifier);
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleSubtitle, kIdentifier);
    const MediaItem& item = items_.at(ip.row);
    cell->textLabel()->setText(item.title);
    cell->detailTextLabel()->setText(item.albumTitle);
    cell->setAccessoryType(marked_.contains(ip.row) ? TableViewCell::AccessoryCheckmark : TableViewCell::AccessoryNone);
    return cell;
}

void MediaPickerController::tableViewDidSelectRowAtIndexPath(TableView* tableView, const IndexPath& ip)
{
    // The row is deselected at once, so the mark shows only as the checkmark and never as a
    // lasting highlight.
    tableView->deselectRowAtIndexPath(ip, true);
    if (ip.row < 0 || ip.row >= items_.size())
        return;
    if (!multiple_) {
        // With single selection the tapped row replaces any earlier mark and is reported
        // immediately.
        marked_ = {ip.row};
        done();
        return;
    }
    // remove returns false when the row was not marked, so a tap toggles it: a marked row 2
    // becomes unmarked, and an unmarked one becomes marked.
    if (!marked_.remove(ip.row))
        marked_.insert(ip.row);
    // Only a visible cell is updated here; a row scrolled away gets its checkmark when it is
    // dequeued again.
    if (TableViewCell* cell = tableView->cellForRowAtIndexPath(ip))
        cell->setAccessoryType(marked_.contains(ip.row) ? TableViewCell::AccessoryCheckmark
                                                        : TableViewCell::AccessoryNone);
}

void MediaPickerController::done()
{
    MediaItemCollection picked;
    // Rows are walked in order, so the picked songs come out in library order whatever the tap
    // order: rows tapped as 5 then 1 are reported as 1, 5.
    for (int row = 0; row < items_.size(); ++row)
        if (marked_.contains(row))
            picked.items << items_.at(row);
    // Without a delegate, neither Done nor Cancel has any effect.
    if (delegate_)
        delegate_->mediaPickerDidPickMediaItems(this, picked);
}

void MediaPickerController::cancel()
{
    if (delegate_)
        delegate_->mediaPickerDidCancel(this);
}

} // namespace platform
