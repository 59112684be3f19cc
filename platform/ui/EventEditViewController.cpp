/*
 * Builds the event editor's form (line, date-time and text fields with Cancel and Save) and keeps
 * a CalendarEvent in event_, copying it into the fields in setEvent and back out in readFields.
 * Save writes through the store and completes only on success; Cancel completes at once.
 * Completion happens at most once: it dismisses the editor when it was presented and then tells
 * the delegate.
 */
#include "platform/ui/EventEditViewController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/View.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform {

EventEditViewController::EventEditViewController(EventStore* store, QObject* parent)
    : ViewController(parent), store_(store ? store : &EventStore::shared())
{
}

EventEditViewController::~EventEditViewController() = default;

CalendarEvent EventEditViewController::event() const
{
    // Once the view exists the fields are the live source, so event() copies them into event_
    // first, which needs the const_cast.
    const_cast<EventEditViewController*>(this)->readFields();
    return event_;
}

void EventEditViewController::setEvent(const CalendarEvent& event)
{
    event_ = event;
    // Before loadView the fields do not exist; only event_ is kept, and loadView shows it later.
    if (!titleField_)
        return;
    titleField_->setText(event.title);
    locationField_->setText(event.location);
    startField_->setDateTime(event.startDate);
    endField_->setDateTime(event.endDate);
    notesField_->setPlainText(event.notes);
}

// Null until the view is loaded.
QPushButton* EventEditViewController::saveButton() const { return saveButton_.data(); }

QPushButton* EventEditViewController::cancelButton() const { return cancelButton_.data(); }

void EventEditViewController::loadView()
{
    ViewController::loadView();
    View* root = view();
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), root);
    saveButton_ = new QPushButton(QStringLiteral("Save"), root);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    auto* form = new QFormLayout;
    titleField_ = new QLineEdit(root);
    locationField_ = new QLineEdit(root);
    startField_ = new QDateTimeEdit(root);
    endField_ = new QDateTimeEdit(root);
    startField_->setCalendarPopup(true);
    endField_->setCalendarPopup(true);
    notesField_ = new QPlainTextEdit(root);
    form->addRow(QStringLiteral("Title"), titleField_);
    form->addRow(QStringLiteral("Location"), locationField_);
    form->addRow(QStringLiteral("Starts"), startField_);
    form->addRow(QStringLiteral("Ends"), endField_);
    form->addRow(QStringLiteral("Notes"), notesField_);
    layout->addLayout(form);
    connect(saveButton_, &QPushButton::clicked, this, &EventEditViewController::save);
    connect(cancelButton_, &QPushButton::clicked, this, &EventEditViewController::cancel);
    // Shows any event that was set before the view was loaded.
    setEvent(event_);
}

void EventEditViewController::readFields()
{
    // Without a view, event_ already holds the latest setEvent.
    if (!titleField_)
        return;
    event_.title = titleField_->text();
    event_.location = locationField_->text();
    event_.startDate = startField_->dateTime();
    event_.endDate = endField_->dateTime();
    event_.notes = notesField_->toPlainText();
}

void EventEditViewController::save()
{
    // After completion, further clicks do nothing, so the event cannot be saved twice.
    if (completed_)
        return;
    readFields();
    Error error;
    if (!store_->saveEvent(event_, &error)) {
        // The editor stays up so nothing typed is lost.
        lastError_ = error.localizedDescription();
        consoleLog(QStringLiteral("The calendar event could not be saved: ") + lastError_);
        return;
    }
    lastError_.clear();
    complete(EventEditViewActionSaved);
}

void EventEditViewController::cancel()
{
    if (!completed_)
        complete(EventEditViewActionCanceled);
}

void EventEditViewController::complete(int action)
{
    // Set first so that save or cancel called during dismissal or from the delegate do nothing.
    completed_ = true;
    // Dismissal may destroy this controller; the guarded pointer shows whether it still exists
    // before the delegate is called.
    QPointer<EventEditViewController> self(this);
    if (presentingViewController())
        dismissViewController(true);
    if (self && delegate_)
        delegate_->eventEditViewControllerDidCompleteWithAction(*this, action);
}

} // namespace platform
