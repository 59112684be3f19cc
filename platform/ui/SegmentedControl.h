#pragma once
#include "platform/ui/Control.h"

#include <QStringList>

namespace platform {

// A row of titled segments, one of them selected (or none: -1). A tap on
// another segment selects it and sends EventValueChanged; setting the
// selection from code sends nothing.
class SegmentedControl : public Control {
    Q_OBJECT
public:
    static constexpr int NoSegment = -1;

    explicit SegmentedControl(const QStringList& titles = {}, QWidget* parent = nullptr);

    int numberOfSegments() const { return int(titles_.size()); }
    QString titleForSegmentAtIndex(int index) const { return titles_.value(index); }
    void setTitle(const QString& title, int index);
    void insertSegmentWithTitle(const QString& title, int index);

    int selectedSegmentIndex() const { return selected_; }
    // An index out of range selects nothing.
    void setSelectedSegmentIndex(int index);
    // What a user's tap on a segment does.
    void selectSegmentByUser(int index);
    QRectF rectForSegment(int index) const;

    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;

protected:
    // Left and Right select the segment beside the selected one.
    void keyPressEvent(QKeyEvent* e) override;

private:
    int segmentAt(const QPointF& p) const;

    QStringList titles_;
    int selected_ = NoSegment;
    int pressed_ = NoSegment;
};

} // namespace platform
