#include "platform/foundation/ViewFacts.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<const ViewFacts*> g_facts{nullptr};
} // namespace

const ViewFacts* ViewFacts::shared() { return g_facts.load(); }

void ViewFacts::setShared(const ViewFacts* facts) { g_facts.store(facts); }

} // namespace platform
