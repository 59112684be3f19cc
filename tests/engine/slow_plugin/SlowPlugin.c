/* A GStreamer plugin that takes its time to load and has nothing in it: on
 * GST_PLUGIN_PATH, it makes GStreamer's plugin registry slow to build, as a
 * busy machine makes it. GStreamer loads each plugin as it builds the
 * registry (with a fresh home folder, at its start), not again once the
 * registry is kept. It takes ALARMCLOCK_TEST_PLUGIN_LOAD_MS milliseconds. */
#include <gst/gst.h>

#include <stdlib.h>

#define PACKAGE "alarmclock-tests"

static gboolean slow_plugin_init(GstPlugin* plugin)
{
    (void)plugin;
    const char* ms = getenv("ALARMCLOCK_TEST_PLUGIN_LOAD_MS");
    if (ms)
        g_usleep((gulong)strtoul(ms, NULL, 10) * 1000);
    return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, slowtestplugin, "Loads slowly and has nothing in it", slow_plugin_init,
                  "1.0", "LGPL", PACKAGE, "alarmclock-tests")
