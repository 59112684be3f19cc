#pragma once
#include <QString>
#include <functional>

namespace platform {

// The console log. Every line goes to stderr; tests may add a sink to read
// what was written.
void consoleLog(const QString& line);

using ConsoleSink = std::function<void(const QString&)>;
// Returns an id for removeConsoleSink.
int addConsoleSink(ConsoleSink sink);
void removeConsoleSink(int id);

} // namespace platform
