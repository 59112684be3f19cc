/*
 * Installs a factory so that requests create VODRaZavExtras objects for additional parameters.
 */
#include "ads/core/VODRaZavExtras.h"

void VODRaZavExtras::registerWithRequests()
{
    VODRequest::setRaZavExtrasFactory(
        [](const std::optional<QVariantMap>& p) { return std::make_shared<VODRaZavExtras>(p); });
}
