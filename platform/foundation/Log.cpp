/*
 * Writes escaped log lines to stderr and to registered sinks. Sinks live in a map keyed by
 * increasing ids under one mutex. consoleLog copies that map under the lock and calls the sinks
 * after releasing it, so a sink may log, or add and remove sinks, without deadlocking.
 */
#include "platform/foundation/Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <map>

namespace platform {
namespace {
QMutex g_mutex;
std::map<int, ConsoleSink>& sinks()
{
    static std::map<int, ConsoleSink> s;
    return s;
}
int g_next = 1;

// Covers C0 below 0x20, DEL, and C1 from 0x80 to 0x9F. Every control code is therefore below 0xA0
// and fits in two hex digits.
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
} // namespace

QString escapeControlCharacters(const QString& text)
{
    qsizetype i = 0;
    // Text without control characters is returned as it is, with no copy.
    while (i < text.size() && !isControl(text.at(i).unicode()))
        ++i;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    out.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isControl(c)) {
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            // For example, ESC (0x1B) becomes \x1B.
            out += QLatin1String("\\x");
            out += QLatin1Char("0123456789ABCDEF"[c >> 4]);
            out += QLatin1Char("0123456789ABCDEF"[c & 0xf]);
            break;
        }
    }
    return out;
}

QString logExcerpt(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // For example, 100 characters with maxLength 80 give the first 80, followed by "... (20 more
    // characters)".
    return QStringLiteral("%1... (%2 more characters)").arg(text.left(maxLength)).arg(text.size() - maxLength);
}

void consoleLog(const QString& text)
{
    const QString line = escapeControlCharacters(text);
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::map<int, ConsoleSink> copy;
    {
        QMutexLocker lock(&g_mutex);
        copy = sinks();
    }
    for (auto& [id, sink] : copy)
        sink(line);
}

int addConsoleSink(ConsoleSink sink)
{
    QMutexLocker lock(&g_mutex);
    const int id = g_next++;
    sinks().emplace(id, std::move(sink));
    return id;
}

void removeConsoleSink(int id)
{
    QMutexLocker lock(&g_mutex);
    sinks().erase(id);
}

} // namespace platform
