// A small library the crash child loads and unloads while the reporter runs.
// Plain C symbols only, so dlclose really unmaps it.

extern "C" __attribute__((noinline, visibility("default"))) void crashplugin_crash(volatile int* target)
{
    volatile int frameMarker = 0;
    (void)frameMarker;
    *target = 1;
}
