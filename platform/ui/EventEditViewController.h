#pragma once
#include "platform/foundation/CalendarStore.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace platform {

class EventEditViewController;

enum EventEditViewAction {
    EventEditViewActionCanceled = 0,
    EventEditViewActionSaved = 1,
};

class EventEditViewDelegate {
public:
    virtual ~EventEditViewDelegate() = default;
    virtual void eventEditViewControllerDidCompleteWithAction(EventEditViewController& controller, int action) = 0;
};

// An editor of one calendar event: title, location, start, end and notes,
// with Save and Cancel. Save writes the event to its store; either button
// closes the editor (it dismisses itself when it was presented) and tells
// the delegate.
class EventEditViewController : public ViewController {
    Q_OBJECT
public:
    // The store is not owned (the shared store by default).
    explicit EventEditViewController(EventStore* store = nullptr, QObject* parent = nullptr);
    ~EventEditViewController() override;

    EventStore& eventStore() const { return *store_; }
    // The event shown; the fields show it once the view is loaded.
    CalendarEvent event() const;
    void setEvent(const CalendarEvent& event);
    EventEditViewDelegate* editViewDelegate() const { return delegate_; }
    void setEditViewDelegate(EventEditViewDelegate* delegate) { delegate_ = delegate; }
    // Why the last save failed (empty after a good one).
    QString lastError() const { return lastError_; }

    void loadView() override;

    // What the buttons do.
    void save();
    void cancel();
    QPushButton* saveButton() const;
    QPushButton* cancelButton() const;

private:
    void complete(int action);
    void readFields();

    EventStore* store_;
    CalendarEvent event_;
    EventEditViewDelegate* delegate_ = nullptr;
    QString lastError_;
    bool completed_ = false;
    QPointer<QLineEdit> titleField_;
    QPointer<QLineEdit> locationField_;
    QPointer<QDateTimeEdit> startField_;
    QPointer<QDateTimeEdit> endField_;
    QPointer<QPlainTextEdit> notesField_;
    QPointer<QPushButton> saveButton_;
    QPointer<QPushButton> cancelButton_;
};

} // namespace platform
