/*
 * Implements a scrolling list of rows grouped into sections: a cell widget that lays out and
 * paints its labels, accessories and editing controls, and a table that positions, reuses, selects
 * and edits those cells. The table asks its data source for counts, titles and cells, and its
 * delegate for heights, editing styles and selection callbacks. computeLayout turns these answers
 * into per-section row tops and heights, and layoutVisibleCells makes or recycles cells for the
 * rows that overlap the scroll offset. Cells that leave view are reset and parked in a pool keyed
 * by reuse identifier until dequeueReusableCellWithIdentifier hands them out again. Touches and
 * the wheel scroll one content view, while touches and keys drive selection, delete confirmation
 * and reordering through the user* methods, which call the data source and delegate and then
 * reload.
 */
#include "platform/ui/TableView.h"

#include "platform/ui/Font.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/foundation/Log.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Width of the left strip that holds the insert or delete control while editing; the content view
// starts after it, and deleteControlRect covers it for hit tests.
constexpr double kEditGutter = 38.0;
// Width of the strip at the right edge where the reorder grip is drawn and where a touch starts a
// reorder.
constexpr double kReorderWidth = 38.0;
// Inset on each side of a grouped-style row: in a 320-wide table a grouped row spans x 10 to 310.
constexpr double kGroupInset = 10.0;
// Distance in points a touch must travel before a selecting touch turns into a scroll.
constexpr double kMoveSlop = 8.0;

const QColor kLinkBlue(56, 84, 135);
const QColor kGroupedBackground(239, 239, 244);

// The cell's part of its section's rounded rectangle: the rectangle is
// extended past the edges that continue into the neighbouring cells, and
// the painter clips it to the cell.
QPainterPath groupShape(const QRectF& r, TableViewCell::GroupPosition pos)
{
    const double radius = 8.0;
    QRectF shape = r;
    // Extending by twice the radius pushes the rounded corners past the clipped edge, so a middle
    // cell shows only straight sides. For example, a 44-tall top cell gets a 60-tall shape whose
    // lower corners fall outside the clip.
    if (pos == TableViewCell::GroupTop || pos == TableViewCell::GroupMiddle)
        shape.setBottom(r.bottom() + 2 * radius);
    if (pos == TableViewCell::GroupBottom || pos == TableViewCell::GroupMiddle)
        shape.setTop(r.top() - 2 * radius);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    return path;
}

} // namespace

// Fallback height: the table's rowHeight when a table is given, otherwise 44.
double TableViewDelegate::tableViewHeightForRowAtIndexPath(TableView* tableView, const IndexPath&)
{
    return tableView ? tableView->rowHeight() : 44.0;
}

// ------------------------------------------------------------------ cell

TableViewCell::TableViewCell(int style, const QString& reuseIdentifier, QWidget* parent)
    : View(QRectF(0, 0, 320, 44), parent), style_(style), reuseIdentifier_(reuseIdentifier)
{
    // The labels live inside content_, so layoutSubviews can narrow and shift them together when
    // editing controls or accessories take room at the sides.
    content_ = new View(this);
    content_->setBackgroundColor(Color::clear());
    textLabel_ = new Label(content_);
    textLabel_->setFont(Font::boldSystemFontOfSize(17));
    // Only the non-default styles get a detail label; detailLabel_ stays null for StyleDefault,
    // and the Value1, Value2 and Subtitle layouts rely on it being there.
    if (style != StyleDefault) {
        detailLabel_ = new Label(content_);
        detailLabel_->setFont(Font::systemFontOfSize(style == StyleSubtitle ? 14 : 17));
        if (style == StyleValue1)
            detailLabel_->setTextAlignment(TextAlignmentRight);
        if (style == StyleValue2) {
            textLabel_->setFont(Font::boldSystemFontOfSize(12));
            textLabel_->setTextAlignment(TextAlignmentRight);
            detailLabel_->setFont(Font::boldSystemFontOfSize(15));
        }
    }
    // A reused cell gets new texts: its labels must be sized afresh.
    textLabel_->setSizeChangeHandler([this] { setNeedsLayout(); });
    if (detailLabel_)
        detailLabel_->setSizeChangeHandler([this] { setNeedsLayout(); });
    // Colours and a first layout are set against the initial 320 by 44 frame; later frames trigger
    // layout through resizeEvent.
    applyLabelColours();
    layoutSubviews();
}

// The accessory type decides how much room layoutSubviews leaves at the right, so the cell lays
// out again before repainting.
void TableViewCell::setAccessoryType(int type)
{
    if (type == accessoryType_)
        return;
    accessoryType_ = type;
    layoutSubviews();
    update();
}

// A replaced accessory view is hidden and deleted later; the new one becomes the cell's child, and
// raise keeps it above content_ and its labels.
void TableViewCell::setAccessoryView(QWidget* view)
{
    if (view == accessoryView_)
        return;
    if (accessoryView_) {
        accessoryView_->hide();
        accessoryView_->deleteLater();
    }
    accessoryView_ = view;
    if (view) {
        if (view->parentWidget() != this)
            view->setParent(this);
        view->show();
        view->raise();
    }
    layoutSubviews();
    update();
}

void TableViewCell::setSelectionStyle(int style)
{
    selectionStyle_ = style;
    applyLabelColours();
    update();
}

// The animated flag is ignored: selection only recolours the labels and repaints.
void TableViewCell::setSelected(bool selected, bool)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    applyLabelColours();
    update();
}

void TableViewCell::setHighlighted(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    applyLabelColours();
    update();
}

// Leaving edit mode also drops a pending delete confirmation, so the Delete button cannot outlive
// the editing controls.
void TableViewCell::setEditing(bool editing, bool)
{
    if (editing == editing_)
        return;
    editing_ = editing;
    if (!editing)
        confirmingDelete_ = false;
    layoutSubviews();
    update();
}

void TableViewCell::setEditingDetails(int editingStyle, bool showsReorder)
{
    if (editingStyle == editingStyle_ && showsReorder == showsReorder_)
        return;
    editingStyle_ = editingStyle;
    showsReorder_ = showsReorder;
    layoutSubviews();
    update();
}

void TableViewCell::setShowsDeleteConfirmation(bool shown)
{
    if (shown == confirmingDelete_)
        return;
    confirmingDelete_ = shown;
    layoutSubviews();
    update();
}

// Only a repaint follows: the group position changes the shape drawRect fills and outlines, not
// the layout.
void TableViewCell::setGroupPosition(GroupPosition p, bool grouped)
{
    if (p == groupPosition_ && grouped == grouped_)
        return;
    groupPosition_ = p;
    grouped_ = grouped;
    update();
}

// The background view is put below the other children with lower() and is kept at the cell's
// bounds by layoutSubviews.
void TableViewCell::setBackgroundView(View* view)
{
    if (view == backgroundView_)
        return;
    if (backgroundView_) {
        backgroundView_->hide();
        backgroundView_->deleteLater();
    }
    backgroundView_ = view;
    if (view) {
        view->setParent(this);
        view->show();
        view->lower();
        view->setFrame(bounds());
    }
    update();
}

void TableViewCell::applyLabelColours()
{
    // A selected or highlighted cell whose selection style is None keeps its normal colours;
    // otherwise both labels turn white, to stand out on the fill that drawRect paints.
    const bool lit = (selected_ || highlighted_) && selectionStyle_ != SelectionStyleNone;
    textLabel_->setTextColor(lit ? Color::whiteColor() : (style_ == StyleValue2 ? Color::fromQColor(kLinkBlue) : Color::black()));
    if (detailLabel_) {
        Color detail = Color::black();
        if (style_ == StyleValue1)
            detail = Color::fromQColor(kLinkBlue);
        else if (style_ == StyleSubtitle)
            detail = Color::white(0.5);
        detailLabel_->setTextColor(lit ? Color::whiteColor() : detail);
    }
}

// Hit areas in cell coordinates, shared by touch and key handling. The delete control covers the
// whole left gutter. The confirmation button is 64 by 30, 10 points from the right edge and
// centred vertically, so in a 320 by 44 cell it sits at (246, 7).
QRectF TableViewCell::deleteControlRect() const { return QRectF(0, 0, kEditGutter, bounds().height()); }

QRectF TableViewCell::deleteConfirmationRect() const
{
    const QRectF b = bounds();
    return QRectF(b.width() - 74, (b.height() - 30) / 2, 64, 30);
}

// The reorder grip covers the last kReorderWidth points of the cell's width.
QRectF TableViewCell::reorderControlRect() const
{
    const QRectF b = bounds();
    return QRectF(b.width() - kReorderWidth, 0, kReorderWidth, b.height());
}

// Walks up the parent chain because cells are children of the table's content view, not of the
// table itself.
TableView* TableViewCell::table() const
{
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* t = qobject_cast<TableView*>(p))
            return t;
    return nullptr;
}

void TableViewCell::keyPressEvent(QKeyEvent* e)
{
    // Only a cell the table currently shows for a row handles the table keys; any other cell
    // passes the key on to View.
    TableView* table = this->table();
    const auto ip = table ? table->indexPathForCell(this) : std::nullopt;
    if (!ip) {
        View::keyPressEvent(e);
        return;
    }
    // The keypad flag is masked so that Delete or an arrow on a numeric keypad still counts as
    // unmodified.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool deleteKey = mods == Qt::NoModifier && (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace);
    const bool arrow = e->key() == Qt::Key_Up || e->key() == Qt::Key_Down;
    const int step = e->key() == Qt::Key_Up ? -1 : 1;
    // Delete, Backspace or an activation key act on deletion when a confirmation is showing, or
    // when the cell is editing in delete style; in the second case an activation key counts only
    // if the table forbids selection during editing, otherwise it selects the row below. The first
    // press shows the confirmation and the second commits the delete.
    if ((deleteKey || isActivationKey(e)) &&
        (confirmingDelete_ || (editing_ && editingStyle_ == EditingStyleDelete && (deleteKey || !table->allowsSelectionDuringEditing())))) {
        e->accept();
        // A held key deletes one row, not every row after it.
        if (e->isAutoRepeat())
            return;
        if (confirmingDelete_)
            table->userCommitDeleteAtIndexPath(*ip);
        else
            table->userTapDeleteControlAtIndexPath(*ip);
        return;
    }
    if (confirmingDelete_ && mods == Qt::NoModifier && e->key() == Qt::Key_Escape) {
        e->accept();
        table->hideDeleteConfirmation();
        return;
    }
    // Alt+Up or Alt+Down moves a row that shows a reorder grip by one place within its section.
    // The target must lie between 0 and rows minus one, so Alt+Up on the first row does nothing,
    // and focus follows the moved row.
    if (editing_ && showsReorder_ && mods == Qt::AltModifier && arrow) {
        e->accept();
        const int to = ip->row + step;
        if (to >= 0 && to < table->numberOfRowsInSection(ip->section)) {
            table->userMoveRowAtIndexPath(*ip, IndexPath{ip->section, to});
            focusRow(table, ip->section, to);
        }
        return;
    }
    // An activation key selects once per press; its auto-repeats are accepted but ignored.
    if (isActivationKey(e)) {
        e->accept();
        if (!e->isAutoRepeat())
            table->userSelectRowAtIndexPath(*ip);
        return;
    }
    // At the first or last row the table scrolls instead.
    if (arrow && mods == Qt::NoModifier && focusNeighbourRow(this, step)) {
        e->accept();
        return;
    }
    View::keyPressEvent(e);
}

void TableViewCell::focusOutEvent(QFocusEvent* e)
{
    View::focusOutEvent(e);
    // Going on to another control leaves the delete unconfirmed, as a touch
    // elsewhere does; another window taking the keys does not, nor the
    // screen put aside, hidden, under a ring.
    if (confirmingDelete_ && isVisible() && e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
        if (TableView* t = table())
            t->hideDeleteConfirmation();
}

void TableViewCell::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    layoutSubviews();
}

// Sets the content view's frame from the margins that editing controls and accessories claim, then
// places the labels by style inside it.
void TableViewCell::layoutSubviews()
{
    const QRectF b = bounds();
    const double left = editing_ && editingStyle_ != EditingStyleNone ? kEditGutter : 0.0;
    // Room reserved at the right edge: an accessory view's width plus 20, otherwise 44 for the
    // detail disclosure button and 30 for other built-in accessories. While editing with a grip it
    // is replaced by the grip width, and during a confirmation it is at least 84.
    double right = 0.0;
    if (backgroundView_)
        backgroundView_->setFrame(b);
    // Accessories are hidden while editing; an accessory view is also hidden during a
    // confirmation, though its width still counts towards the reserved room.
    const bool accessoryShown = !editing_;
    if (accessoryView_) {
        accessoryView_->setVisible(accessoryShown && !confirmingDelete_);
        if (accessoryShown) {
            auto* v = qobject_cast<View*>(accessoryView_.data());
            // A View reports its frame in points; a plain widget's pixel size is divided by
            // pointScale, and its placement is turned back into pixels with pixelsFromPoints.
            const QSizeF s = v ? v->frame().size() : QSizeF(accessoryView_->size()) / pointScale();
            // The accessory sits 10 points from the right edge, centred vertically: a 24 by 24
            // view in a 320 by 44 cell goes to (286, 10) and reserves 44 points.
            const QRectF f(b.width() - 10 - s.width(), (b.height() - s.height()) / 2, s.width(), s.height());
            if (v)
                v->setFrame(f);
            else
                accessoryView_->setGeometry(pixelsFromPoints(f).toRect());
            right = s.width() + 20;
        }
    } else if (accessoryShown && accessoryType_ != AccessoryNone) {
        right = accessoryType_ == AccessoryDetailDisclosureButton ? 44 : 30;
    }
    if (editing_ && showsReorder_)
        right = kReorderWidth;
    if (confirmingDelete_)
        right = std::max(right, 84.0);
    // The content width never goes below zero. For example, a 320-wide cell editing with a delete
    // control and a grip gets x 38 and width 244.
    const QRectF c(left, 0, std::max(0.0, b.width() - left - right), b.height());
    content_->setFrame(c);
    const double w = c.width(), h = c.height();
    switch (style_) {
    case StyleValue1: {
        // Both texts whole when they fit together; otherwise the longer one
        // gives way first.
        const double margin = 10, gap = 8, rightMargin = right > 0 ? 0 : 10;
        // With room reserved at the right, no extra right margin is added.
        const double room = std::max(0.0, w - margin - gap - rightMargin);
        double textW = std::ceil(textLabel_->textWidth()) + 1;
        const double detailW = std::ceil(detailLabel_->textWidth()) + 1;
        // For example, with room 200, text 150 and detail 80, the total of 230 does not fit; the
        // detail is at most half the room, so the text gets 120. With a detail of 130 instead, the
        // text is cut to min(150, 100), which is 100.
        if (textW + detailW > room)
            textW = detailW <= room / 2 ? room - detailW : std::min(textW, room / 2);
        textLabel_->setFrame(QRectF(margin, 0, std::max(0.0, textW), h));
        const double dx = margin + textW + gap;
        detailLabel_->setFrame(QRectF(dx, 0, std::max(0.0, w - dx - rightMargin), h));
        break;
    }
    case StyleValue2:
        // The title is right-aligned in a fixed 67-point column; the detail runs from x 83 to 10
        // points short of the content's right edge.
        textLabel_->setFrame(QRectF(0, 0, 67, h));
        detailLabel_->setFrame(QRectF(83, 0, std::max(0.0, w - 93), h));
        break;
    case StyleSubtitle: {
        // The two lines together, centred in the row.
        const double th = std::ceil(QFontMetricsF(textLabel_->font()).height());
        const double dh = std::ceil(QFontMetricsF(detailLabel_->font()).height());
        // For example, in a 44-tall row with line heights of 21 and 17, top is 3, so the detail
        // line starts at 24.
        const double top = std::round((h - th - dh) / 2);
        textLabel_->setFrame(QRectF(10, top, std::max(0.0, w - 20), th));
        detailLabel_->setFrame(QRectF(10, top + th, std::max(0.0, w - 20), dh));
        break;
    }
    default:
        // A single label with a 10-point margin on each side.
        textLabel_->setFrame(QRectF(10, 0, std::max(0.0, w - 20), h));
        break;
    }
}

void TableViewCell::drawRect(QPainter& p, const QRectF&)
{
    // The painting order below matters, since later layers cover earlier ones: fill, selection,
    // separators, accessory, editing control, grip, and Delete button.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF b = bounds();
    p.setClipRect(b);
    // Grouped shapes are inset half a point so that the 1-point outline drawn on them stays inside
    // the clipped bounds; plain cells use the whole bounds.
    const QPainterPath shape = grouped_ ? groupShape(b.adjusted(0.5, 0.5, -0.5, -0.5), groupPosition_) : [&] {
        QPainterPath path;
        path.addRect(b);
        return path;
    }();
    const bool lit = (selected_ || highlighted_) && selectionStyle_ != SelectionStyleNone;
    // With a background view, the cell leaves the base fill to that view.
    if (!backgroundView_)
        p.fillPath(shape, Qt::white);
    if (lit) {
        if (selectionStyle_ == SelectionStyleGray) {
            p.fillPath(shape, QColor(217, 217, 217));
        } else {
            QLinearGradient g(b.topLeft(), b.bottomLeft());
            g.setColorAt(0, QColor(5, 140, 245));
            g.setColorAt(1, QColor(1, 93, 230));
            p.fillPath(shape, g);
        }
    }
    // Separators and the group outline.
    p.setPen(QPen(QColor(200, 199, 204), 1.0));
    p.setBrush(Qt::NoBrush);
    // A grouped cell outlines its shape and draws a bottom separator only where the group
    // continues into the next cell; a plain cell's separator runs from x 15 to the right edge.
    if (grouped_) {
        p.drawPath(shape);
        if (groupPosition_ == GroupTop || groupPosition_ == GroupMiddle)
            p.drawLine(QPointF(b.left(), b.bottom() - 0.5), QPointF(b.right(), b.bottom() - 0.5));
    } else {
        p.drawLine(QPointF(15, b.bottom() - 0.5), QPointF(b.right(), b.bottom() - 0.5));
    }
    const QColor mark = lit ? QColor(Qt::white) : QColor(kLinkBlue);
    // A built-in accessory is drawn only when there is no accessory view and the cell is not
    // editing, centred 20 points from the right. It is a tick, a chevron, or for any other type a
    // filled circle holding a white chevron.
    if (!editing_ && !accessoryView_ && accessoryType_ != AccessoryNone) {
        const double cx = b.width() - 20, cy = b.height() / 2;
        if (accessoryType_ == AccessoryCheckmark) {
            p.setPen(QPen(mark, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(cx - 7, cy);
            tick.lineTo(cx - 2, cy + 5);
            tick.lineTo(cx + 7, cy - 7);
            p.drawPath(tick);
        } else if (accessoryType_ == AccessoryDisclosureIndicator) {
            p.setPen(QPen(lit ? QColor(Qt::white) : QColor(160, 160, 165), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath chevron;
            chevron.moveTo(cx - 3, cy - 6);
            chevron.lineTo(cx + 3, cy);
            chevron.lineTo(cx - 3, cy + 6);
            p.drawPath(chevron);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(36, 112, 216));
            p.drawEllipse(QPointF(cx - 6, cy), 11, 11);
            p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath chevron;
            chevron.moveTo(cx - 8, cy - 5);
            chevron.lineTo(cx - 3, cy);
            chevron.lineTo(cx - 8, cy + 5);
            p.drawPath(chevron);
        }
    }
    // The editing control is a circle in the gutter. The delete style shows a horizontal bar that
    // turns vertical while the confirmation shows; the insert style adds a vertical bar to the
    // horizontal one, giving a plus.
    if (editing_ && editingStyle_ != EditingStyleNone) {
        const QPointF c(kEditGutter / 2 + 2, b.height() / 2);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(editingStyle_ == EditingStyleDelete ? QColor(255, 59, 48) : QColor(76, 217, 100));
        p.drawEllipse(c, 11, 11);
        p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap));
        if (editingStyle_ == EditingStyleDelete && confirmingDelete_)
            p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
        else
            p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        if (editingStyle_ == EditingStyleInsert)
            p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
    }
    if (editing_ && showsReorder_ && !confirmingDelete_) {
        const QRectF r = reorderControlRect();
        p.setPen(QPen(QColor(170, 170, 170), 2.0));
        for (int i = -1; i <= 1; ++i) {
            const double y = r.center().y() + i * 5;
            p.drawLine(QPointF(r.left() + 9, y), QPointF(r.right() - 9, y));
        }
    }
    // Drawn at deleteConfirmationRect, the same rectangle that touches and key presses use to
    // commit the delete.
    if (confirmingDelete_) {
        const QRectF r = deleteConfirmationRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawRoundedRect(r, 5, 5);
        p.setPen(Qt::white);
        p.setFont(Font::boldSystemFontOfSize(15));
        p.drawText(r, int(Qt::AlignCenter), QStringLiteral("Delete"));
    }
}

// ------------------------------------------------------------------ table

class TableView::ContentView : public View {
public:
    // A single child spanning the whole content height. The table shifts it by minus the offset to
    // scroll, cells are its children, and its own painting goes to drawContent for section headers
    // and footers.
    explicit ContentView(TableView* table) : View(table), table_(table) { setBackgroundColor(Color::clear()); }
    void drawRect(QPainter& p, const QRectF& rect) override { table_->drawContent(p, rect); }

private:
    TableView* table_;
};

// State of one touch from touchesBegan to touchesEnded. start is in table coordinates; startOffset
// is the scroll offset when the touch began, so scrolling sets startOffset minus the drag. path is
// the touched row, target the reorder destination, and cellTop the dragged cell's original y.
struct TableView::Touch {
    enum Mode { None, Select, Scroll, Reorder, Confirm };
    Mode mode = None;
    QPointF start;
    QPointF startOffset;
    IndexPath path;
    IndexPath target;
    double cellTop = 0;
};

// Data is loaded lazily, on first show or first query through ensureLoaded; until then the content
// view simply matches the frame.
TableView::TableView(const QRectF& frame, int style, QWidget* parent) : View(frame, parent), style_(style)
{
    setBackgroundColor(style == StyleGrouped ? Color::fromQColor(kGroupedBackground) : Color::whiteColor());
    content_ = new ContentView(this);
    content_->setFrame(QRectF(0, 0, frame.width(), frame.height()));
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

TableView::~TableView()
{
    dataSource_ = nullptr;
    delegate_ = nullptr;
}

// A new height changes every row top, so a loaded table reloads now; an unloaded one uses the
// height when it first loads.
void TableView::setRowHeight(double h)
{
    rowHeight_ = h;
    if (loaded_)
        reloadData();
}

// The header view sits at y 0 of the content view and scrolls with the rows; computeLayout starts
// the first section below its height.
void TableView::setTableHeaderView(View* view)
{
    if (view == headerView_)
        return;
    if (headerView_) {
        headerView_->hide();
        headerView_->deleteLater();
    }
    headerView_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
        view->setFrame(QRectF(0, 0, bounds().width(), view->frame().height()));
    }
    if (loaded_)
        reloadData();
}

void TableView::ensureLoaded()
{
    // The reloading_ check stops a query made during reloadData from starting another reload.
    if (!loaded_ && !reloading_)
        reloadData();
}

// Transient state is reset so that a reused cell comes back plain. Cells without a reuse
// identifier are deleted later; the others wait in pool_ for dequeueReusableCellWithIdentifier.
void TableView::enqueue(TableViewCell* cell)
{
    cell->setHighlighted(false);
    cell->setSelected(false, false);
    cell->setShowsDeleteConfirmation(false);
    cell->hide();
    if (cell->reuseIdentifier().isEmpty())
        cell->deleteLater();
    else
        pool_.insert(cell->reuseIdentifier(), cell);
}

void TableView::reloadData()
{
    if (reloading_)
        return;
    // The rows' widgets go round the reuse pool and may come back on other
    // rows: the focus stays with its row, and where that row was scrolled
    // out of sight, it stays there.
    const KeptFocus focus = keepKeyboardFocus(this);
    // focusHere holds only when the focus is in one of this table's rows under the old layout.
    // focusShown reads the old sections_, before computeLayout replaces them, to tell whether that
    // row overlapped the viewport.
    const bool focusHere = focus.table == this && isRow({focus.section, focus.row});
    const bool focusShown = focusHere && [&] {
        const double top = sections_[focus.section].rowTop[focus.row];
        return top + sections_[focus.section].rowHeight[focus.row] > offset_.y() && top < offset_.y() + bounds().height();
    }();
    // Both flags are set before cells are enqueued and the layout is rebuilt, so that ensureLoaded
    // and setContentOffset called from inside do not reload or lay out again. Any delete
    // confirmation is dropped, since rows may shift.
    reloading_ = true;
    loaded_ = true;
    confirming_.reset();
    for (TableViewCell* c : std::as_const(visible_))
        enqueue(c);
    visible_.clear();
    computeLayout();
    // A selection whose row no longer exists is cleared.
    if (selected_ && !isRow(*selected_))
        selected_.reset();
    // focusHeld_ keeps the focused row's cell during the layout below, even out of view, clamped
    // to the section's new last row: focus on row 7 of a section that now has 5 rows holds row 4.
    // An emptied section holds nothing.
    if (focusHere && focus.section < sections_.size() && !sections_[focus.section].rowTop.isEmpty())
        focusHeld_ = IndexPath{focus.section, std::min(focus.row, int(sections_[focus.section].rowTop.size()) - 1)};
    // This re-clamps the offset to the new content height; with reloading_ set it skips layout, so
    // layoutVisibleCells is called next while focusHeld_ is in place.
    setContentOffset(offset_);
    layoutVisibleCells();
    focusHeld_.reset();
    reloading_ = false;
    // The second argument is false only when focus was in a row that had been scrolled out of
    // view.
    if (focus.table == this)
        restoreKeyboardFocus(focus, !focusHere || focusShown);
}

bool TableView::isRow(const IndexPath& ip) const
{
    return ip.section >= 0 && ip.section < sections_.size() && ip.row >= 0 && ip.row < sections_[ip.section].rowTop.size();
}

std::optional<IndexPath> TableView::focusedRow() const
{
    // Walks up from the focused widget to the nearest cell. The result is nullopt when focus is
    // outside the table, on the table's own widgets, or in a cell with no row.
    QWidget* f = window()->focusWidget();
    if (!f || !isAncestorOf(f))
        return std::nullopt;
    for (QWidget* w = f; w != this; w = w->parentWidget())
        if (auto* cell = qobject_cast<TableViewCell*>(w))
            return indexPathForCell(cell);
    return std::nullopt;
}

// Rebuilds row tops and heights from the data source. Grouped headers are 20 for an untitled first
// section, 10 for later untitled ones and 46 with a title; plain headers are 0 or 22. Grouped
// footers are 10 or 36; plain ones are 0 or 22. For example, one untitled grouped section with two
// 44-point rows puts them at 20 and 64 and gives a content height of 118.
void TableView::computeLayout()
{
    sections_.clear();
    const bool grouped = style_ == StyleGrouped;
    double y = headerView_ ? headerView_->frame().height() : 0.0;
    // Negative section or row counts are treated as zero.
    const int n = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(this)) : 0;
    for (int s = 0; s < n; ++s) {
        SectionLayout sec;
        sec.top = y;
        sec.header = dataSource_->tableViewTitleForHeaderInSection(this, s);
        sec.footer = dataSource_->tableViewTitleForFooterInSection(this, s);
        if (grouped)
            sec.headerHeight = sec.header.isEmpty() ? (s == 0 ? 20.0 : 10.0) : 46.0;
        else
            sec.headerHeight = sec.header.isEmpty() ? 0.0 : 22.0;
        y += sec.headerHeight;
        const int rows = std::max(0, dataSource_->tableViewNumberOfRowsInSection(this, s));
        for (int r = 0; r < rows; ++r) {
            double h = delegate_ ? delegate_->tableViewHeightForRowAtIndexPath(this, {s, r}) : rowHeight_;
            // The negated comparison also catches NaN, so a NaN or negative height falls back to
            // rowHeight_.
            if (!(h >= 0.0))
                h = rowHeight_;
            sec.rowTop.append(y);
            sec.rowHeight.append(h);
            y += h;
        }
        if (grouped)
            sec.footerHeight = sec.footer.isEmpty() ? 10.0 : 36.0;
        else
            sec.footerHeight = sec.footer.isEmpty() ? 0.0 : 22.0;
        y += sec.footerHeight;
        sections_.append(sec);
    }
    contentHeight_ = y;
    // The content view is at least as tall as the table, so its background and drawing cover the
    // viewport even when the rows are short.
    content_->setFrame(QRectF(0, -offset_.y(), bounds().width(), std::max(contentHeight_, bounds().height())));
    content_->update();
}

int TableView::numberOfSections()
{
    ensureLoaded();
    return int(sections_.size());
}

int TableView::numberOfRowsInSection(int section)
{
    ensureLoaded();
    if (section < 0 || section >= sections_.size())
        return 0;
    return int(sections_[section].rowTop.size());
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier(const QString& identifier)
{
    // Returns nullptr when the pool holds no cell for the identifier; a returned cell has had
    // prepareForReuse called.
    auto it = pool_.find(identifier);
    if (it == pool_.end())
        return nullptr;
    TableViewCell* cell = it.value();
    pool_.erase(it);
    cell->prepareForReuse();
    return cell;
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& indexPath)
{
    ensureLoaded();
    // Only visible rows have cells; any other row gives nullptr.
    return visible_.value(indexPath, nullptr);
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const
{
    // A linear search over the visible cells; a cell sitting in the pool has no index path.
    for (auto it = visible_.cbegin(); it != visible_.cend(); ++it)
        if (it.value() == cell)
            return it.key();
    return std::nullopt;
}

QList<TableViewCell*> TableView::visibleCells()
{
    ensureLoaded();
    return visible_.values();
}

QList<IndexPath> TableView::indexPathsForVisibleRows()
{
    ensureLoaded();
    return visible_.keys();
}

QRectF TableView::rectForRowAtIndexPath(const IndexPath& ip)
{
    ensureLoaded();
    // Not a row gives a null rectangle, which scrollToRowAtIndexPath treats as nothing to do.
    // Grouped rows are inset by kGroupInset on each side.
    if (!isRow(ip))
        return {};
    const SectionLayout& sec = sections_[ip.section];
    const double w = bounds().width();
    if (style_ == StyleGrouped)
        return QRectF(kGroupInset, sec.rowTop[ip.row], w - 2 * kGroupInset, sec.rowHeight[ip.row]);
    return QRectF(0, sec.rowTop[ip.row], w, sec.rowHeight[ip.row]);
}

QRectF TableView::rectForHeaderInSection(int section)
{
    ensureLoaded();
    if (section < 0 || section >= sections_.size())
        return {};
    return QRectF(0, sections_[section].top, bounds().width(), sections_[section].headerHeight);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(const QPointF& cp)
{
    ensureLoaded();
    // cp is in content coordinates, that is a table point plus the offset; points in header or
    // footer gaps give nullopt.
    for (int s = 0; s < sections_.size(); ++s) {
        const SectionLayout& sec = sections_[s];
        for (int r = 0; r < sec.rowTop.size(); ++r)
            if (cp.y() >= sec.rowTop[r] && cp.y() < sec.rowTop[r] + sec.rowHeight[r])
                return IndexPath{s, r};
    }
    return std::nullopt;
}

// Pushes the table's current state into a cell each time it is laid out: frame, editing style and
// grip, edit mode, confirmation, selection and group position.
void TableView::configureCell(TableViewCell* cell, const IndexPath& ip)
{
    if (cell->parentWidget() != content_)
        cell->setParent(content_);
    cell->setFrame(rectForRowAtIndexPath(ip));
    int editingStyle = TableViewCell::EditingStyleNone;
    bool movable = false;
    // Only rows the data source calls editable get controls; without a delegate their style is
    // Delete.
    if (editing_ && dataSource_ && dataSource_->tableViewCanEditRowAtIndexPath(this, ip)) {
        editingStyle = delegate_ ? delegate_->tableViewEditingStyleForRowAtIndexPath(this, ip) : TableViewCell::EditingStyleDelete;
        movable = dataSource_->tableViewCanMoveRowAtIndexPath(this, ip);
    }
    cell->setEditingDetails(editingStyle, movable);
    cell->setEditing(editing_, false);
    cell->setShowsDeleteConfirmation(confirming_ && *confirming_ == ip);
    cell->setSelected(selected_ && *selected_ == ip, false);
    const int rows = int(sections_[ip.section].rowTop.size());
    TableViewCell::GroupPosition pos = TableViewCell::GroupMiddle;
    // For example, in a 3-row section rows 0, 1 and 2 get Top, Middle and Bottom; a 1-row section
    // gets Single.
    if (rows == 1)
        pos = TableViewCell::GroupSingle;
    else if (ip.row == 0)
        pos = TableViewCell::GroupTop;
    else if (ip.row == rows - 1)
        pos = TableViewCell::GroupBottom;
    cell->setGroupPosition(pos, style_ == StyleGrouped);
    // The layout is forced so that the labels fit the new frame before the cell shows.
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    cell->show();
}

void TableView::layoutVisibleCells()
{
    if (!dataSource_ || !loaded_)
        return;
    // Wanted rows overlap the range from offset to offset plus height, with at least 1 point of
    // height. For example, at offset 100 with height 200, a 44-point row at 280 is wanted but a
    // row at 300 is not.
    const double top = offset_.y(), bottom = offset_.y() + std::max(1.0, bounds().height());
    QMap<IndexPath, TableViewCell*> keep;
    QList<IndexPath> wanted;
    for (int s = 0; s < sections_.size(); ++s) {
        const SectionLayout& sec = sections_[s];
        for (int r = 0; r < sec.rowTop.size(); ++r) {
            const double y0 = sec.rowTop[r], y1 = y0 + sec.rowHeight[r];
            if (y1 > top && y0 < bottom)
                wanted.append({s, r});
        }
    }
    // The focused row keeps its cell out of sight (the table clips it).
    if (const std::optional<IndexPath> focused = focusHeld_ ? focusHeld_ : focusedRow();
        focused && isRow(*focused) && !wanted.contains(*focused))
        wanted.append(*focused);
    // Cells whose rows stay wanted are kept; the rest go to the pool before any new cell is
    // requested, so the data source can dequeue them straight away.
    for (auto it = visible_.begin(); it != visible_.end(); ++it) {
        if (wanted.contains(it.key()))
            keep.insert(it.key(), it.value());
        else
            enqueue(it.value());
    }
    visible_ = keep;
    for (const IndexPath& ip : wanted) {
        TableViewCell* cell = visible_.value(ip, nullptr);
        if (!cell) {
            cell = dataSource_->tableViewCellForRowAtIndexPath(this, ip);
            // A row for which the data source gives no cell is logged and left empty.
            if (!cell) {
                consoleLog(QStringLiteral("Table view: the data source gave no cell for section %1 row %2").arg(ip.section).arg(ip.row));
                continue;
            }
            visible_.insert(ip, cell);
        }
        configureCell(cell, ip);
    }
}

void TableView::selectRowAtIndexPath(const IndexPath& ip, bool animated)
{
    // Programmatic selection calls no delegate. selected_ is set even when the row has no cell, so
    // configureCell marks the cell once it appears.
    ensureLoaded();
    if (selected_ && *selected_ != ip)
        if (TableViewCell* old = visible_.value(*selected_, nullptr))
            old->setSelected(false, animated);
    selected_ = ip;
    if (TableViewCell* cell = visible_.value(ip, nullptr))
        cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated)
{
    // Highlight is cleared as well, so a cell still held down does not stay lit.
    if (TableViewCell* cell = visible_.value(ip, nullptr)) {
        cell->setSelected(false, animated);
        cell->setHighlighted(false);
    }
    if (selected_ && *selected_ == ip)
        selected_.reset();
}

// Changing edit mode drops any confirmation, and each visible cell is reconfigured for its row's
// editing style.
void TableView::setEditing(bool editing, bool animated)
{
    ensureLoaded();
    if (editing == editing_)
        return;
    editing_ = editing;
    confirming_.reset();
    for (auto it = visible_.begin(); it != visible_.end(); ++it) {
        configureCell(it.value(), it.key());
        it.value()->setEditing(editing, animated);
    }
}

void TableView::hideDeleteConfirmation()
{
    if (!confirming_)
        return;
    if (TableViewCell* cell = visible_.value(*confirming_, nullptr))
        cell->setShowsDeleteConfirmation(false);
    confirming_.reset();
}

// Nesting counter: inserts and deletes wait until the outermost endUpdates. An endUpdates with no
// matching begin is ignored.
void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates()
{
    if (updateDepth_ == 0)
        return;
    if (--updateDepth_ == 0)
        applyUpdates();
}

void TableView::insertRowsAtIndexPaths(const QList<IndexPath>& paths, int)
{
    // The index paths are only collected for the count check in applyUpdates; the animation
    // argument is ignored.
    pendingInserts_ += paths;
    if (updateDepth_ == 0)
        applyUpdates();
}

void TableView::deleteRowsAtIndexPaths(const QList<IndexPath>& paths, int)
{
    pendingDeletes_ += paths;
    if (updateDepth_ == 0)
        applyUpdates();
}

void TableView::reloadRowsAtIndexPaths(const QList<IndexPath>& paths, int)
{
    // The cells of these rows return to the pool, so layoutVisibleCells asks the data source for
    // them afresh; rows without cells are skipped.
    for (const IndexPath& ip : paths) {
        if (TableViewCell* c = visible_.take(ip))
            enqueue(c);
    }
    if (updateDepth_ == 0)
        layoutVisibleCells();
}

void TableView::moveRowAtIndexPath(const IndexPath&, const IndexPath&)
{
    // The paths are not used: the move reloads the whole table, or inside a batch it waits for the
    // reload that endUpdates performs.
    if (updateDepth_ == 0)
        reloadData();
}

void TableView::applyUpdates()
{
    // The pending lists are taken first, so any changes queued during the reload start a fresh
    // batch.
    const QList<IndexPath> inserts = std::exchange(pendingInserts_, {});
    const QList<IndexPath> deletes = std::exchange(pendingDeletes_, {});
    if (!loaded_ || !dataSource_) {
        reloadData();
        return;
    }
    // The data source has changed already: its counts must be the old ones
    // less the deletions and plus the insertions.
    const int oldSections = int(sections_.size());
    const int newSections = std::max(0, dataSource_->numberOfSectionsInTableView(this));
    bool consistent = oldSections == newSections;
    // For example, a section that had 5 rows, with 2 deletions and 1 insertion in it, must now
    // report 4. A mismatch is only logged: a full reload follows either way.
    for (int s = 0; consistent && s < newSections; ++s) {
        int expected = int(sections_[s].rowTop.size());
        for (const IndexPath& ip : deletes)
            expected -= ip.section == s ? 1 : 0;
        for (const IndexPath& ip : inserts)
            expected += ip.section == s ? 1 : 0;
        consistent = expected == dataSource_->tableViewNumberOfRowsInSection(this, s);
    }
    if (!consistent)
        consoleLog(QStringLiteral("Table view: rows inserted or deleted do not match the data source's counts; reloading"));
    // A selection whose path was deleted is cleared; any other selection keeps its index path, and
    // reloadData drops it only if that row no longer exists.
    if (selected_) {
        for (const IndexPath& ip : deletes)
            if (ip == *selected_)
                selected_.reset();
    }
    reloadData();
}

// Zero when the content fits inside the table.
double TableView::maxOffsetY() { return std::max(0.0, contentHeight_ - bounds().height()); }

void TableView::setContentOffset(const QPointF& offset, bool)
{
    // The offset is clamped to run from 0 to maxOffsetY, and x is always 0: with content 600 and
    // height 400, a request for 250 gives 200 and moves the content view to y −200. The animated
    // flag is ignored, and the signal fires only on a change.
    const QPointF clamped(0, std::clamp(offset.y(), 0.0, maxOffsetY()));
    const bool moved = clamped != offset_;
    offset_ = clamped;
    content_->setFrame(QRectF(0, -offset_.y(), bounds().width(), std::max(contentHeight_, bounds().height())));
    if (!reloading_)
        layoutVisibleCells();
    if (moved)
        emit contentOffsetChanged(offset_);
}

QSizeF TableView::contentSize()
{
    ensureLoaded();
    return QSizeF(bounds().width(), contentHeight_);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, bool animated)
{
    const QRectF r = rectForRowAtIndexPath(ip);
    if (r.isNull())
        return;
    // Scrolls as little as possible: a row above the viewport aligns to its top and one below
    // aligns to its bottom. With offset 0 and height 400, a row spanning 420 to 464 gives offset
    // 64; a row already in view does not move.
    if (r.top() < offset_.y())
        setContentOffset(QPointF(0, r.top()), animated);
    else if (r.bottom() > offset_.y() + bounds().height())
        setContentOffset(QPointF(0, r.bottom() - bounds().height()), animated);
}

void TableView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    // The header follows the table's width. An unloaded table only resizes its content view; a
    // loaded one re-clamps the offset and reframes its cells for the new width.
    if (headerView_)
        headerView_->setFrame(QRectF(0, 0, bounds().width(), headerView_->frame().height()));
    if (!loaded_) {
        content_->setFrame(QRectF(0, 0, bounds().width(), bounds().height()));
        return;
    }
    setContentOffset(offset_);
    for (auto it = visible_.begin(); it != visible_.end(); ++it)
        it.value()->setFrame(rectForRowAtIndexPath(it.key()));
}

void TableView::showEvent(QShowEvent* e)
{
    View::showEvent(e);
    // The first show triggers the lazy load.
    ensureLoaded();
}

void TableView::keyPressEvent(QKeyEvent* e)
{
    if (scrollByKeyboard(this, e))
        e->accept();
    else
        View::keyPressEvent(e);
}

void TableView::wheelEvent(QWheelEvent* e)
{
    if (!scrollEnabled_)
        return;
    // A notch scrolls a row; a touchpad's pixels are screen pixels.
    const double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / pointScale() : e->angleDelta().y() / 120.0 * 44.0;
    setContentOffset(offset_ - QPointF(0, dy));
    e->accept();
}

// ------------------------------------------------------------------ user actions

void TableView::userSelectRowAtIndexPath(const IndexPath& ip)
{
    ensureLoaded();
    // Selection by the user follows the table's policy and ignores paths that are not rows. A
    // different old row is deselected and reported first; picking the selected row again still
    // calls didSelect.
    if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_))
        return;
    if (!isRow(ip))
        return;
    if (selected_ && *selected_ != ip) {
        const IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        if (delegate_)
            delegate_->tableViewDidDeselectRowAtIndexPath(this, old);
    }
    selectRowAtIndexPath(ip, false);
    if (delegate_)
        delegate_->tableViewDidSelectRowAtIndexPath(this, ip);
}

void TableView::userMoveRowAtIndexPath(const IndexPath& from, const IndexPath& to)
{
    // Any confirmation and the selection are dropped before the data source moves its row. The
    // QPointer lets the reload be skipped if the callback deleted the table.
    if (!dataSource_)
        return;
    confirming_.reset();
    selected_.reset();
    QPointer<TableView> self(this);
    dataSource_->tableViewMoveRowAtIndexPath(this, from, to);
    if (self)
        reloadData();
}

void TableView::userTapDeleteControlAtIndexPath(const IndexPath& ip)
{
    // Only works while editing, on a visible cell in delete style; any other confirmation is
    // hidden first, so at most one shows at a time.
    TableViewCell* cell = visible_.value(ip, nullptr);
    if (!editing_ || !cell || cell->editingStyle() != TableViewCell::EditingStyleDelete)
        return;
    hideDeleteConfirmation();
    confirming_ = ip;
    cell->setShowsDeleteConfirmation(true);
}

void TableView::userCommitDeleteAtIndexPath(const IndexPath& ip)
{
    // The table does not remove the row itself; its rows change only when deleteRowsAtIndexPaths
    // or a reload runs.
    hideDeleteConfirmation();
    if (dataSource_)
        dataSource_->tableViewCommitEditingStyle(this, TableViewCell::EditingStyleDelete, ip);
}

// ------------------------------------------------------------------ touches

void TableView::touchesBegan(const TouchSet& touches)
{
    if (touches.isEmpty())
        return;
    // Only the first touch counts. Its point is turned into content coordinates by adding the
    // offset, and then into cell coordinates.
    touch_ = std::make_unique<Touch>();
    Touch& t = *touch_;
    t.start = touches.first().locationInView(this);
    t.startOffset = offset_;
    const QPointF cp = t.start + offset_;
    const std::optional<IndexPath> ip = indexPathForRowAtPoint(cp);
    TableViewCell* cell = ip ? visible_.value(*ip, nullptr) : nullptr;
    const QPointF local = cell ? cp - cell->frame().topLeft() : QPointF();
    // While a confirmation shows, a touch either lands on its button and starts Confirm, or
    // dismisses the confirmation and does nothing else.
    if (confirming_) {
        if (ip && *ip == *confirming_ && cell && cell->deleteConfirmationRect().contains(local)) {
            t.mode = Touch::Confirm;
            t.path = *ip;
        } else {
            hideDeleteConfirmation();
        }
        return;
    }
    if (!ip || !cell)
        return;
    t.path = *ip;
    // Checked in order: the delete control shows the confirmation at once and leaves the mode at
    // None; the grip starts a reorder, raising the cell so it draws above its neighbours; anything
    // else selects and highlights.
    if (editing_ && cell->editingStyle() == TableViewCell::EditingStyleDelete && cell->deleteControlRect().contains(local)) {
        userTapDeleteControlAtIndexPath(*ip);
        return;
    }
    if (editing_ && cell->showsReorderControl() && cell->reorderControlRect().contains(local)) {
        t.mode = Touch::Reorder;
        t.target = *ip;
        t.cellTop = cell->frame().top();
        cell->raise();
        return;
    }
    if (allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_)) {
        t.mode = Touch::Select;
        if (cell->selectionStyle() != TableViewCell::SelectionStyleNone)
            cell->setHighlighted(true);
    }
}

void TableView::touchesMoved(const TouchSet& touches)
{
    if (!touch_ || touches.isEmpty())
        return;
    Touch& t = *touch_;
    const QPointF p = touches.first().locationInView(this);
    const QPointF d = p - t.start;
    if (t.mode == Touch::Reorder) {
        TableViewCell* cell = visible_.value(t.path, nullptr);
        if (!cell)
            return;
        QRectF f = cell->frame();
        // The dragged cell follows the finger vertically. Its target is the last row in the same
        // section whose top lies at or above the cell's centre: with rows at 0, 44 and 88 and a
        // centre of 70, the target is row 1.
        f.moveTop(t.cellTop + d.y());
        cell->setFrame(f);
        const SectionLayout& sec = sections_[t.path.section];
        const double centre = f.center().y();
        int row = 0;
        for (int r = 0; r < sec.rowTop.size(); ++r)
            if (centre >= sec.rowTop[r])
                row = r;
        t.target = IndexPath{t.path.section, row};
        return;
    }
    if (t.mode == Touch::Confirm)
        return;
    // A swipe must be mostly sideways and move less than 15 points vertically. Up to 30 points
    // across it keeps waiting; past that it offers the delete when the row is editable in delete
    // style, and the touch ends with mode None, so no tap or scroll follows.
    if (t.mode == Touch::Select && !editing_ && std::abs(d.x()) > std::abs(d.y()) && std::abs(d.y()) < 15) {
        if (std::abs(d.x()) <= 30)
            return; // maybe a swipe: neither a tap nor a scroll yet
        if (!dataSource_)
            return;
        // A sideways swipe offers the delete where the row can be deleted.
        if (TableViewCell* cell = visible_.value(t.path, nullptr)) {
            cell->setHighlighted(false);
            if (dataSource_->tableViewCanEditRowAtIndexPath(this, t.path)
                && (delegate_ ? delegate_->tableViewEditingStyleForRowAtIndexPath(this, t.path) : int(TableViewCell::EditingStyleDelete))
                       == TableViewCell::EditingStyleDelete) {
                confirming_ = t.path;
                cell->setShowsDeleteConfirmation(true);
            }
        }
        t.mode = Touch::None;
        return;
    }
    // Any other movement past kMoveSlop turns the touch into a scroll and removes the highlight.
    // The offset becomes startOffset minus the drag: a start offset of 100 and a drag down of 30
    // give 70.
    if (t.mode != Touch::Scroll && std::hypot(d.x(), d.y()) > kMoveSlop) {
        if (t.mode == Touch::Select)
            if (TableViewCell* cell = visible_.value(t.path, nullptr))
                cell->setHighlighted(false);
        t.mode = Touch::Scroll;
    }
    if (t.mode == Touch::Scroll && scrollEnabled_)
        setContentOffset(t.startOffset - QPointF(0, d.y()));
}

void TableView::touchesEnded(const TouchSet& touches)
{
    if (!touch_)
        return;
    // The touch state is copied and cleared before acting, so the handlers below run with no touch
    // in progress.
    const Touch t = *touch_;
    touch_.reset();
    const QPointF p = touches.isEmpty() ? t.start : touches.first().locationInView(this);
    // Select counts only if the finger lifts over the row it started on. Reorder always moves,
    // even onto its own row. Confirm commits only when the finger lifts inside the Delete button.
    switch (t.mode) {
    case Touch::Select: {
        if (TableViewCell* cell = visible_.value(t.path, nullptr))
            cell->setHighlighted(false);
        const std::optional<IndexPath> ip = indexPathForRowAtPoint(p + offset_);
        if (ip && *ip == t.path)
            userSelectRowAtIndexPath(t.path);
        break;
    }
    case Touch::Reorder:
        userMoveRowAtIndexPath(t.path, t.target);
        break;
    case Touch::Confirm: {
        TableViewCell* cell = visible_.value(t.path, nullptr);
        if (cell && cell->deleteConfirmationRect().contains(p + offset_ - cell->frame().topLeft()))
            userCommitDeleteAtIndexPath(t.path);
        break;
    }
    default: break;
    }
}

void TableView::touchesCancelled(const TouchSet&)
{
    // A cancelled selection loses its highlight; a cancelled reorder reloads so that the dragged
    // cell goes back to its row.
    if (touch_ && touch_->mode == Touch::Select)
        if (TableViewCell* cell = visible_.value(touch_->path, nullptr))
            cell->setHighlighted(false);
    if (touch_ && touch_->mode == Touch::Reorder)
        reloadData();
    touch_.reset();
}

// ------------------------------------------------------------------ drawing

void TableView::drawContent(QPainter& p, const QRectF& rect)
{
    // Paints only the section headers and footers, since cells paint themselves as children.
    // Grouped headers are plain text, while plain headers get a gradient band. Each footer's
    // position is found by adding up its section's row heights, and footers are drawn without
    // testing against rect.
    const bool grouped = style_ == StyleGrouped;
    const double w = bounds().width();
    for (const SectionLayout& sec : std::as_const(sections_)) {
        if (!sec.header.isEmpty()) {
            const QRectF r(0, sec.top, w, sec.headerHeight);
            if (r.intersects(rect)) {
                if (grouped) {
                    p.setFont(Font::boldSystemFontOfSize(17));
                    p.setPen(QColor(76, 86, 108));
                    p.drawText(r.adjusted(20, 0, -20, -8), int(Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine), sec.header);
                } else {
                    QLinearGradient g(r.topLeft(), r.bottomLeft());
                    g.setColorAt(0, QColor(144, 159, 170));
                    g.setColorAt(1, QColor(185, 193, 200));
                    p.fillRect(r, g);
                    p.setFont(Font::boldSystemFontOfSize(17));
                    p.setPen(Qt::white);
                    p.drawText(r.adjusted(12, 0, -12, 0), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), sec.header);
                }
            }
        }
        if (!sec.footer.isEmpty()) {
            double bottom = sec.top + sec.headerHeight;
            for (double h : sec.rowHeight)
                bottom += h;
            const QRectF r(0, bottom, w, sec.footerHeight);
            p.setFont(Font::systemFontOfSize(15));
            p.setPen(QColor(76, 86, 108));
            p.drawText(r.adjusted(20, 4, -20, 0), int(Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine), sec.footer);
        }
    }
}

} // namespace platform
