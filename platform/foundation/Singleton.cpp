/*
 * Backs single-instance classes with a replaceable report for a second instance and a store that
 * keeps retired instances alive.
 */
#include "platform/foundation/Singleton.h"

#include "platform/foundation/Log.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {
void (*g_handler)(const QString&) = nullptr;
}

void setSecondInstanceHandler(void (*handler)(const QString&)) { g_handler = handler; }

void keepRetired(std::shared_ptr<void> object)
{
    // Both are allocated and never freed, so they outlive static destruction.
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard l(*mutex);
    kept->push_back(std::move(object));
}

void failSecondInstance(const char* className)
{
    const QString msg = QStringLiteral("Attempted to allocate a second instance of a singleton %1.").arg(QLatin1String(className));
    // A handler that throws leaves before the log and the abort.
    if (g_handler)
        g_handler(msg);
    consoleLog(msg);
    std::abort();
}

} // namespace platform
