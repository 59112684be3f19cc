/*
 * Keeps the installed facts in one atomic pointer, so any thread may read or replace it.
 */
#include "platform/foundation/ViewFacts.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<const ViewFacts*> g_viewFacts{nullptr};
} // namespace

const ViewFacts* ViewFacts::shared() { return g_viewFacts.load(); }

void ViewFacts::setShared(const ViewFacts* facts) { g_viewFacts.store(facts); }

} // namespace platform
