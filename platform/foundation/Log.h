#pragma once
#include <QString>
#include <functional>

namespace platform {

// The console log. Every line goes to stderr; tests may add a sink to read
// what was written. Control characters are written escaped ("\n", "\x1B"),
// so text from outside (a server's reply, a file) can neither forge lines
// nor drive the terminal; sinks see the line as written.
void consoleLog(const QString& line);

// The text with every control character (C0, DEL, C1) escaped.
QString escapeControlCharacters(const QString& text);
// Outside text for a log line: at most maxLength characters, then how many
// were left out.
QString logExcerpt(const QString& text, qsizetype maxLength = 80);

using ConsoleSink = std::function<void(const QString&)>;
// Returns an id for removeConsoleSink.
int addConsoleSink(ConsoleSink sink);
void removeConsoleSink(int id);

} // namespace platform
