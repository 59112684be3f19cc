/*
 * Reads and writes settings rows through the app delegate's managed object context, fetching by
 * the Key attribute and reading or writing the Value attribute. Without an app delegate or a
 * context, reads find nothing and writes are dropped.
 */
#include "engine/SettingsManager.h"

#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/DataModel.h"

#include "platform/foundation/Log.h"

namespace {

platform::ManagedObjectContext* context()
{
    AlarmClockAppAppDelegate* d = AlarmClockAppAppDelegate::shared();
    return d ? d->managedObjectContext() : nullptr;
}

QList<platform::ManagedObjectPtr> fetchKey(const QString& key, platform::Error* error)
{
    platform::ManagedObjectContext* ctx = context();
    // With no context the fetch is skipped and error is left untouched, so a caller must check the
    // context itself to tell this case apart.
    if (!ctx)
        return {};
    return ctx->executeFetchRequest({DataModel::SettingsEntity, platform::Predicate{QStringLiteral("Key"), key}}, error);
}

} // namespace

bool SettingsManager::lookupSettingForKey(const QString& key, std::optional<QString>* value, platform::Error* error)
{
    platform::Error e;
    const auto rows = fetchKey(key, &e);
    if (!e.domain.isEmpty()) {
        if (error)
            *error = e;
        return false;
    }
    // Checked after the fetch because fetchKey reports no error when there is no context; this
    // turns that case into a failure.
    if (!context()) {
        if (error)
            *error = platform::Error(QStringLiteral("NSCocoaErrorDomain"), 134060, {{platform::Error::LocalizedDescriptionKey, QStringLiteral("No store is open.")}});
        return false;
    }
    if (value)
        *value = rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.first()->value(QStringLiteral("Value")).toString());
    return true;
}

std::optional<QString> SettingsManager::getSettingForKey(const QString& key)
{
    std::optional<QString> v;
    lookupSettingForKey(key, &v, nullptr);
    return v;
}

void SettingsManager::updateSettingForKey(const QString& key, const QString& value)
{
    // Fetch errors are ignored: a failed fetch, a missing store and a missing row all end in the
    // same log line.
    const auto rows = fetchKey(key, nullptr);
    if (rows.isEmpty()) {
        platform::consoleLog(QStringLiteral("SettingsManager: no setting %1 to update").arg(key));
        return;
    }
    rows.first()->setValue(QStringLiteral("Value"), value);
    if (AlarmClockAppAppDelegate* d = AlarmClockAppAppDelegate::shared())
        d->saveContext();
}

QStringList SettingsManager::getSettingsForKeys(const QStringList& keys)
{
    platform::ManagedObjectContext* ctx = context();
    if (!ctx)
        return {};
    const auto rows = ctx->executeFetchRequest({DataModel::SettingsEntity, std::nullopt});
    QStringList out;
    // Keys drive the order, and a repeated key yields its value again: keys a, missing, a give the
    // value of a twice.
    for (const QString& key : keys)
        for (const auto& row : rows)
            if (row->value(QStringLiteral("Key")).toString() == key) {
                out << row->value(QStringLiteral("Value")).toString();
                break;
            }
    return out;
}
