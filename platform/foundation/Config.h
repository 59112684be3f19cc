#pragma once
#include <QString>

namespace platform {

// Deployment settings (service hosts, URL formats, API keys): a built-in
// default, overridden by the environment (ALARMCLOCK_<NAME>, upper case) and
// then by the command line (--set name=value), so tests and packagers can
// point the app elsewhere without rebuilding.
class Config {
public:
    static QString value(const QString& name, const QString& defaultValue);
    // The app's own default for a setting (product name, bundle identifier):
    // below the environment and the command line, above the caller's default.
    static void setDefault(const QString& name, const QString& value);
    static void setOverride(const QString& name, const QString& value);
    static void clearOverrides();
    // Parses one "name=value" pair from the command line; false if malformed.
    static bool parseAssignment(const QString& assignment);
    static QString environmentName(const QString& name);
};

} // namespace platform
