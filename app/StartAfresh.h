#pragma once
#include <QString>

// The way out of a store file that is empty or missing while alarms are
// still scheduled from it. The app does not start on such a store (the
// first launch it would make cancels those alarms); it tells the person so
// (startAfreshAdvice), and --start-afresh sets the rest aside.

// The text for stderr: what is wrong with the store, that the alarms still
// ring meanwhile (when a notifier rings them), and the command that starts
// afresh with the names under which it keeps things aside.
QString startAfreshAdvice(const QString& program, bool storeMissing, bool ringing);

// Keeps an empty store and the list of alarms scheduled from an empty or
// missing store aside, under the names startAfreshAdvice gives, so that the
// launch that follows is a first one; says on stderr what it kept aside and
// which alarms are no longer set. Anything it cannot set aside leaves all as
// it was: the launch then refuses the store again.
void startAfresh();
