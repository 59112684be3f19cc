#pragma once
#include <QString>

namespace platform {

// The app's bundle of generated resources (images, sounds).
// Looked up in: the "resources_dir" setting, <exe>/../resources,
// <exe>/resources, then the build tree the program was built in.
class Resources {
public:
    static QString directory();
    // Full path of name.ext, or an empty string when the bundle has no such file.
    static QString pathForResource(const QString& name, const QString& ext);
};

} // namespace platform
