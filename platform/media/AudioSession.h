#pragma once
#include "platform/foundation/Error.h"

#include <QString>

namespace platform {

// The app's audio session: the category says how its sound mixes with
// others and whether it plays on while the app is inactive. A desktop has
// no such policy, so the category is recorded and answered back.
class AudioSession {
public:
    static inline const QString CategoryAmbient = QStringLiteral("AVAudioSessionCategoryAmbient");
    static inline const QString CategorySoloAmbient = QStringLiteral("AVAudioSessionCategorySoloAmbient");
    static inline const QString CategoryPlayback = QStringLiteral("AVAudioSessionCategoryPlayback");

    static AudioSession& sharedInstance();
    QString category() const { return category_; }
    // An unknown category is refused with an error; the category stays.
    bool setCategory(const QString& category, Error* error = nullptr);

private:
    QString category_ = CategorySoloAmbient;
};

} // namespace platform
