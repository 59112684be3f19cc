/*
 * Keeps the process-wide audio session's category, accepting only the three known names. Any other
 * name leaves the category as it was and, when an error is given, fills it in with code -50.
 */
#include "platform/media/AudioSession.h"

namespace platform {

AudioSession& AudioSession::sharedInstance()
{
    static AudioSession s;
    return s;
}

bool AudioSession::setCategory(const QString& category, Error* error)
{
    if (category != CategoryAmbient && category != CategorySoloAmbient && category != CategoryPlayback) {
        if (error)
            *error = Error(QStringLiteral("NSOSStatusErrorDomain"), -50,
                           {{Error::LocalizedDescriptionKey, QStringLiteral("Unknown audio session category %1").arg(category)}});
        return false;
    }
    category_ = category;
    return true;
}

} // namespace platform
