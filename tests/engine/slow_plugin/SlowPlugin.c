/* A GStreamer plugin that takes its time to load and has nothing in it: on
 * GST_PLUGIN_PATH, it makes GStreamer's plugin registry slow to build, as a
 * busy machine makes it. GStreamer loads each plugin as it builds the
 * registry (with a fresh home folder, at its start), not again once the
 * registry is kept. It takes ALARMCLOCK_TEST_PLUGIN_LOAD_MS milliseconds.
 * Where ALARMCLOCK_TEST_PLUGIN_ENVIRONMENT names a file, it writes there the
 * environment it was loaded with: the one GStreamer's start saw. */
#include <gst/gst.h>

#include <stdio.h>
#include <stdlib.h>

#define PACKAGE "alarmclock-tests"

extern char** environ;

static void write_environment(const char* path)
{
    /* Whole or not at all: the reader waits for the name. */
    gchar* part = g_strconcat(path, ".part", NULL);
    FILE* f = fopen(part, "w");
    if (f) {
        for (char** e = environ; *e; ++e)
            fprintf(f, "%s\n", *e);
        if (fclose(f) == 0)
            rename(part, path);
    }
    g_free(part);
}

static gboolean slow_plugin_init(GstPlugin* plugin)
{
    (void)plugin;
    const char* to = getenv("ALARMCLOCK_TEST_PLUGIN_ENVIRONMENT");
    if (to)
        write_environment(to);
    const char* ms = getenv("ALARMCLOCK_TEST_PLUGIN_LOAD_MS");
    if (ms)
        g_usleep((gulong)strtoul(ms, NULL, 10) * 1000);
    return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, slowtestplugin, "Loads slowly and has nothing in it", slow_plugin_init,
                  "1.0", "LGPL", PACKAGE, "alarmclock-tests")
