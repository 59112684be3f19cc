/* Start-up times of an X11 program as its user sees them: from the exec to
 * the moment its top-level window is mapped, and to the first time that
 * window holds a drawing (at least two distinct pixel values: a server-side
 * background fill alone is one colour, and so is the black root below a
 * window that has no background). Then the program is sent SIGTERM.
 *
 * Usage: x11_startup [-t TIMEOUT_MS] -- PROGRAM [ARGS...]
 * Prints: mapped_ms=<ms> paint_ms=<ms>
 * Run it against a display where nothing else maps windows meanwhile. */
#define _GNU_SOURCE
#include <xcb/xcb.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Two distinct pixel values somewhere in the window. */
static int is_drawn(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), NULL);
    if (!g)
        return 0;
    const uint16_t width = g->width, height = g->height;
    free(g);
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), NULL);
    if (!img)
        return 0;
    const uint8_t* p = xcb_get_image_data(img);
    const int n = xcb_get_image_data_length(img) / 4;
    int drawn = 0;
    for (int i = 1; i < n && !drawn; ++i)
        drawn = memcmp(p + 4 * i, p, 3) != 0;
    free(img);
    return drawn;
}

int main(int argc, char** argv)
{
    double timeout = 20000;
    int i = 1;
    for (; i < argc; ++i) {
        if (!strcmp(argv[i], "-t") && i + 1 < argc)
            timeout = atof(argv[++i]);
        else if (!strcmp(argv[i], "--")) {
            ++i;
            break;
        } else
            break;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: x11_startup [-t TIMEOUT_MS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screen_no);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x11_startup: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int s = 0; s < screen_no; ++s)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));

    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[i], argv + i);
        perror("x11_startup: exec");
        _exit(127);
    }
    double mapped = -1, painted = -1;
    xcb_window_t win = 0;
    struct pollfd pfd = {xcb_get_file_descriptor(c), POLLIN, 0};
    while (painted < 0 && now_ms() - t0 < timeout) {
        xcb_generic_event_t* e;
        while ((e = xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && !win) {
                const xcb_map_notify_event_t* m = (const xcb_map_notify_event_t*)e;
                if (!m->override_redirect) {
                    win = m->window;
                    mapped = now_ms() - t0;
                }
            }
            free(e);
        }
        if (xcb_connection_has_error(c))
            break;
        if (win && is_drawn(c, win)) {
            painted = now_ms() - t0;
            break;
        }
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "x11_startup: the program ended before it painted\n");
            return 1;
        }
        poll(&pfd, 1, win ? 0 : 2);
        if (win)
            usleep(1000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int k = 0; k < 300 && waitpid(pid, &status, WNOHANG) == 0; ++k)
        usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    xcb_disconnect(c);
    if (painted < 0) {
        fprintf(stderr, "x11_startup: no painted window within %.0f ms\n", timeout);
        return 1;
    }
    printf("mapped_ms=%.1f paint_ms=%.1f\n", mapped, painted);
    return 0;
}
