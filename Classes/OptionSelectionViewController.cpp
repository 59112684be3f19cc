/*
 * Three table pickers share the small helpers at the top, which build a check-marked cell and move
 * the mark on a cell the table hands back. The single-choice controller keeps one selectedIndex. A
 * tap moves the checkmark and reports the row's text and tag to the delegate straight away. The
 * two-tier controller keeps one selected row for each of its two sections in selectedIndices,
 * where -1 means none. The multiple-choice controller flips flags in allItemsSelectionState and
 * reports the whole list only from viewWillDisappear.
 */
#include "Classes/OptionSelectionViewController.h"

#include "platform/foundation/Log.h"

using platform::TableView;
using platform::TableViewCell;

namespace {

// Cells are reused by identifier and keep their old accessory, so the mark is set both on and off
// every time. A new cell is made only when the table has none to reuse.
TableViewCell* checkCell(TableView* tv, const QString& identifier, const QString& text, bool marked)
{
    TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, identifier);
    cell->setSelectionStyle(TableViewCell::SelectionStyleBlue);
    cell->textLabel()->setText(text);
    cell->setAccessoryType(marked ? TableViewCell::AccessoryCheckmark : TableViewCell::AccessoryNone);
    return cell;
}

// Changes only a cell the table returns for the path. When it returns null nothing happens here,
// and the mark comes from checkCell, which reads the stored selection.
void setMark(TableView* tv, const IndexPath& ip, bool marked)
{
    if (TableViewCell* cell = tv->cellForRowAtIndexPath(ip))
        cell->setAccessoryType(marked ? TableViewCell::AccessoryCheckmark : TableViewCell::AccessoryNone);
}

// Prefers the text shown in the cell and falls back to the caller's model string when no cell is
// returned.
QString textOf(TableView* tv, const IndexPath& ip, const QString& fallback)
{
    TableViewCell* cell = tv->cellForRowAtIndexPath(ip);
    return cell ? cell->textLabel()->text() : fallback;
}

} // namespace

// ------------------------------------------------------------------ single

OptionSelectionViewController::OptionSelectionViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

void OptionSelectionViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(title);
}

// The section argument is ignored, so every section asked about gets one row per string.
int OptionSelectionViewController::tableViewNumberOfRowsInSection(TableView*, int) { return int(allItems.size()); }

TableViewCell* OptionSelectionViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // allItems.value gives an empty string for a row past the list. Only the row equal to
    // selectedIndex gets the check, so selectedIndex 2 marks the third row.
    return checkCell(tv, QStringLiteral("OptionSelectionViewController-Cell"), allItems.value(ip.row), ip.row == selectedIndex);
}

void OptionSelectionViewController::tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // Deselects first, so the highlight clears even when the tap changes nothing.
    tv->deselectRowAtIndexPath(ip, true);
    // Re-tapping the marked row returns early and the delegate hears nothing.
    if (ip.row == selectedIndex)
        return;
    // The old row must be unmarked before selectedIndex is overwritten on the next line, since its
    // path is built from the old value.
    setMark(tv, {0, selectedIndex}, false);
    selectedIndex = ip.row;
    setMark(tv, ip, true);
    // The tag lets one delegate tell several pickers apart.
    if (delegate)
        delegate->didSelectRowAtIndexPath(ip, textOf(tv, ip, allItems.value(ip.row)), tag);
}

// ------------------------------------------------------------------ two-tier

TwoTierOptionSelectionViewController::TwoTierOptionSelectionViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

void TwoTierOptionSelectionViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(title);
}

int TwoTierOptionSelectionViewController::tableViewNumberOfRowsInSection(TableView*, int section)
{
    // value() yields an empty list for a section past allItemsArray, so that section shows zero
    // rows.
    return int(allItemsArray.value(section).size());
}

QString TwoTierOptionSelectionViewController::tableViewTitleForHeaderInSection(TableView*, int section)
{
    return sectionHeaders.value(section);
}

TableViewCell* TwoTierOptionSelectionViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // The default of -1 matches no row, so a section missing from selectedIndices shows no check.
    const int selected = selectedIndices.value(ip.section, -1);
    platform::consoleLog(QString::number(selected));
    return checkCell(tv, QStringLiteral("TwoTierOptionSelectionViewController-Cell"), allItemsArray.value(ip.section).value(ip.row),
                     ip.row == selected);
}

void TwoTierOptionSelectionViewController::tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    tv->deselectRowAtIndexPath(ip, true);
    // Pads the list back to two entries in case a caller assigned a shorter one, so the indexing
    // below stays in range for sections 0 and 1.
    while (selectedIndices.size() < 2)
        selectedIndices.append(-1);
    // Only sections 0 and 1 are handled, matching the two sections the header declares; re-tapping
    // the marked row does nothing.
    if (ip.section < 0 || ip.section > 1 || ip.row == selectedIndices[ip.section])
        return;
    // Unmarks the previous row of the same section only, so the other section's choice is kept.
    setMark(tv, {ip.section, selectedIndices[ip.section]}, false);
    selectedIndices[ip.section] = ip.row;
    setMark(tv, ip, true);
    if (delegate)
        delegate->didSelectRowAtIndexPath(ip, textOf(tv, ip, allItemsArray.value(ip.section).value(ip.row)));
}

// ------------------------------------------------------------------ multiple

MultipleOptionSelectionViewController::MultipleOptionSelectionViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

void MultipleOptionSelectionViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(title);
}

// The full state goes out on every disappearance, even when nothing was tapped.
void MultipleOptionSelectionViewController::viewWillDisappear(bool animated)
{
    TableViewController::viewWillDisappear(animated);
    if (delegate)
        delegate->didSelectItems(allItemsSelectionState);
}

int MultipleOptionSelectionViewController::tableViewNumberOfRowsInSection(TableView*, int) { return int(allItems.size()); }

TableViewCell* MultipleOptionSelectionViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    // A missing entry in the state list reads as unmarked.
    return checkCell(tv, QStringLiteral("MultipleOptionSelectionViewController-Cell"), allItems.value(ip.row),
                     allItemsSelectionState.value(ip.row, false));
}

void MultipleOptionSelectionViewController::tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    tv->deselectRowAtIndexPath(ip, true);
    // A row outside the texts is ignored, so the state list never grows past allItems.
    if (ip.row < 0 || ip.row >= allItems.size())
        return;
    // A state list shorter than the texts grows rather than being read
    // past its end.
    while (allItemsSelectionState.size() <= ip.row)
        allItemsSelectionState.append(false);
    allItemsSelectionState[ip.row] = !allItemsSelectionState[ip.row];
    // The visible mark mirrors the flipped flag.
    setMark(tv, ip, allItemsSelectionState[ip.row]);
}
