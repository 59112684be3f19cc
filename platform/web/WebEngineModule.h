#pragma once
#include "platform/foundation/Singleton.h"
#include "platform/web/EngineInterface.h"

#include <QString>
#include <QStringList>

namespace platform {

// The web engine module (platform/web/engine), loaded when the first engine
// web view is made and kept for the rest of the process: the engine costs a
// process that shows no page nothing, not even at start-up. Main thread.
class WebEngineModule : public Singleton<WebEngineModule> {
public:
    static WebEngineModule& shared();

    // Loads the module on the first call and hands it the layer's schemes and
    // user agent. Null when it cannot be loaded (missing, unloadable, or of
    // another version); errorString() says why.
    engine::Engine* load();
    // The engine if already loaded; never loads it.
    engine::Engine* loaded() const { return engine_; }
    QString errorString() const { return error_; }

    // Sets what the engine reads of the environment as it starts: hidden
    // pages (an SDK's page that is never shown, a banner not yet on screen)
    // keep their timers, which the engine would otherwise slow to once a
    // second; and what the engine sets there itself as it starts. A
    // program that shows pages calls it at the start of main,
    // while no other thread reads the environment: changing it later races
    // every other thread's reads (the sound system's among them).
    static void prepareEnvironment();

    // Where the module is looked for, in order: the "web_engine_module"
    // setting if set; else the install location relative to the program,
    // then, for a program run from the build tree, where it was built.
    static QStringList candidatePaths();

private:
    WebEngineModule() : Singleton("WebEngineModule") {}

    bool attempted_ = false;
    engine::Engine* engine_ = nullptr;
    QString error_;
};

} // namespace platform
