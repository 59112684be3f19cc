#pragma once
#include "platform/store/Store.h"
#include "platform/ui/TableView.h"

#include <QTime>

// Small helpers the alarm screens share.
namespace alarmscreens {

// An alarm's time of day (stored as a time, or as a date by older stores).
inline QTime timeOfAlarm(const platform::ManagedObjectPtr& alarm)
{
    const QVariant v = alarm->value(QStringLiteral("Time"));
    const QTime t = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toLocalTime().time() : v.toTime();
    return t.isValid() ? t : QTime(0, 0);
}

// A cell of the table's reuse pool, or a new one of the style.
inline platform::TableViewCell* dequeueCell(platform::TableView* tableView, const QString& identifier,
                                            int style = platform::TableViewCell::StyleDefault)
{
    platform::TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(identifier);
    return cell ? cell : new platform::TableViewCell(style, identifier);
}

} // namespace alarmscreens
