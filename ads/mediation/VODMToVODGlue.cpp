#include "ads/mediation/VODMToVODGlue.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODMConfig.h"

#include "platform/foundation/Dispatch.h"

VODMToVODGlue::VODMToVODGlue() = default;

VODMToVODGlue::~VODMToVODGlue() { cancel(); }

VODSlot* VODMToVODGlue::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

void VODMToVODGlue::setSlot(VODSlot* slot) { slot_ = slot; }

void VODMToVODGlue::cancel() { ++generation_; }

bool VODMToVODGlue::changeAdTypeTo(const std::shared_ptr<VODAdType>&) { return false; }

void VODMToVODGlue::requestAdWithType(const std::shared_ptr<VODAdType>&, const std::shared_ptr<VODMConfig>& config)
{
    mediationConfig_ = config;
    const int generation = ++generation_;
    QPointer<QObject> weakSlot = slot_;
    auto* self = this;
    platform::DispatchQueue::main().async([weakSlot, self, generation] {
        auto* s = qobject_cast<VODSlot*>(weakSlot.data());
        // The glue lives as long as its slot; a cancelled request is not reported.
        if (!s || s->adMediationGlue() != self || self->generation_ != generation)
            return;
        s->didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorMediationAdapterError, s->request().get()),
                                       false, false);
    });
}

void VODMToVODGlue::presentInterstitialFromRootViewController(platform::ViewController*) {}
