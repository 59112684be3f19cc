/*
 * Keeps a list of titles, a selected index (or NoSegment) and the index a touch started on, splits
 * the bounds into equal-width segments and paints them. A touch that begins and ends on the same
 * segment, and the Left and Right keys, both go through selectSegmentByUser, the only method here
 * that sends EventValueChanged. The programmatic setters only repaint.
 */
#include "platform/ui/SegmentedControl.h"

#include <QKeyEvent>

#include <algorithm>

#include "platform/ui/Font.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : Control(parent), titles_(titles)
{
    // 80 points per segment and 29 high; with no titles it is still 80 wide.
    setFrame(QRectF(0, 0, qMax(1, int(titles.size())) * 80.0, 29.0));
}

void SegmentedControl::setTitle(const QString& title, int index)
{
    if (index < 0 || index >= titles_.size())
        return;
    titles_[index] = title;
    update();
}

void SegmentedControl::insertSegmentWithTitle(const QString& title, int index)
{
    // Clamped into [0, size], so -5 inserts at the front and any larger index appends.
    index = qBound(0, index, int(titles_.size()));
    titles_.insert(index, title);
    // Keeps the selection on the same title: with segment 2 selected, inserting at 1 moves the
    // selection to 3. NoSegment (-1) is below any clamped index, so no selection stays none.
    if (selected_ >= index)
        ++selected_;
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    if (index < 0 || index >= titles_.size())
        index = NoSegment;
    if (index == selected_)
        return;
    selected_ = index;
    update();
}

void SegmentedControl::keyPressEvent(QKeyEvent* e)
{
    const int step = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || titles_.isEmpty()) {
        Control::keyPressEvent(e);
        return;
    }
    e->accept();
    // With nothing selected, the start sits just outside the ends, so Right goes from -1 to 0 and
    // Left goes from size to size - 1.
    const int from = selected_ == NoSegment ? (step > 0 ? -1 : int(titles_.size())) : selected_;
    // The clamp holds Left on segment 0 and Right on the last one; selectSegmentByUser then drops
    // it as unchanged.
    selectSegmentByUser(std::clamp(from + step, 0, int(titles_.size()) - 1));
}

void SegmentedControl::selectSegmentByUser(int index)
{
    // A disabled control, an out-of-range index or the segment already selected sends nothing.
    if (!isEnabled() || index < 0 || index >= titles_.size() || index == selected_)
        return;
    selected_ = index;
    update();
    sendActionsForControlEvents(EventValueChanged);
}

QRectF SegmentedControl::rectForSegment(int index) const
{
    // Dividing by at least 1 avoids a zero divisor when there are no titles. A 240-wide control
    // with 3 titles gives 80-wide rects at x 0, 80 and 160.
    const int n = qMax(1, int(titles_.size()));
    const double w = bounds().width() / n;
    return QRectF(index * w, 0, w, bounds().height());
}

int SegmentedControl::segmentAt(const QPointF& p) const
{
    for (int i = 0; i < titles_.size(); ++i)
        if (rectForSegment(i).contains(p))
            return i;
    return NoSegment;
}

void SegmentedControl::touchesBegan(const TouchSet& touches)
{
    if (!isEnabled() || touches.isEmpty())
        return;
    pressed_ = segmentAt(touches.first().locationInView(this));
}

void SegmentedControl::touchesEnded(const TouchSet& touches)
{
    // Cleared before any early return, so a press never carries over into the next touch sequence.
    const int pressed = pressed_;
    pressed_ = NoSegment;
    if (touches.isEmpty() || pressed == NoSegment)
        return;
    // A touch counts only if it lifts on the segment where it began; sliding onto another segment
    // selects nothing.
    if (segmentAt(touches.first().locationInView(this)) == pressed)
        selectSegmentByUser(pressed);
}

void SegmentedControl::drawRect(QPainter& p, const QRectF&)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor tint = isEnabled() ? QColor(0, 122, 255) : QColor(160, 160, 160);
    // Inset by half a point so the 1-point outline covers whole pixels.
    const QRectF outer = bounds().adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outer, 4, 4);
    p.fillPath(shape, Qt::white);
    p.save();
    // The clip keeps the selected fill inside the rounded corners of the end segments.
    p.setClipPath(shape);
    p.setFont(Font::systemFontOfSize(13));
    for (int i = 0; i < titles_.size(); ++i) {
        const QRectF r = rectForSegment(i);
        if (i == selected_)
            p.fillRect(r, tint);
        if (i > 0) {
            p.setPen(QPen(tint, 1.0));
            p.drawLine(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom()));
        }
        p.setPen(i == selected_ ? Qt::white : tint);
        p.drawText(r, int(Qt::AlignCenter | Qt::TextSingleLine), titles_[i]);
    }
    p.restore();
    // Drawn after restore() removes the clip, so the outline sits on top of the fills.
    p.setPen(QPen(tint, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace platform
