// A pointer for tests on a compositor without input devices (sway's headless
// backend, kwin_wayland --virtual): moves to a point of the output and clicks
// a button there, through wlroots' virtual pointer or, where the compositor
// has none, KWin's fake input.
//
// usage: wayland_pointer WIDTH HEIGHT X Y [BUTTON]
//   BUTTON: left, right or middle; without it the pointer only moves.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#ifdef HAVE_FAKE_INPUT
#include "fake-input-client-protocol.h"
#endif
#include "virtual-pointer-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* sManager = NULL;
#ifdef HAVE_FAKE_INPUT
static struct org_kde_kwin_fake_input* sFakeInput = NULL;
#endif
static struct wl_seat* sSeat = NULL;

static void global_added(void* data, struct wl_registry* registry, uint32_t name,
                         const char* interface, uint32_t version)
{
	(void)data;
	if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
		sManager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
	else if (strcmp(interface, wl_seat_interface.name) == 0 && sSeat == NULL)
		sSeat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
#ifdef HAVE_FAKE_INPUT
	// Absolute motion came with version 3.
	else if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3)
		sFakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3);
#endif
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name)
{
	(void)data;
	(void)registry;
	(void)name;
}

static const struct wl_registry_listener kRegistryListener = {global_added, global_removed};

static uint32_t now_ms(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

#ifdef HAVE_FAKE_INPUT
// KWin's fake input takes points of the whole desktop, as the output is here.
static int fake_input_click(struct wl_display* display, uint32_t x, uint32_t y, uint32_t button)
{
	org_kde_kwin_fake_input_authenticate(sFakeInput, "Velarion's tests", "to press the tray icon");
	org_kde_kwin_fake_input_pointer_motion_absolute(sFakeInput, wl_fixed_from_int((int)x),
	                                                wl_fixed_from_int((int)y));
	wl_display_roundtrip(display);
	if (button != 0) {
		usleep(100000);
		org_kde_kwin_fake_input_button(sFakeInput, button, WL_POINTER_BUTTON_STATE_PRESSED);
		wl_display_roundtrip(display);
		usleep(50000);
		org_kde_kwin_fake_input_button(sFakeInput, button, WL_POINTER_BUTTON_STATE_RELEASED);
		wl_display_roundtrip(display);
	}
	usleep(100000);
	org_kde_kwin_fake_input_destroy(sFakeInput);
	wl_display_roundtrip(display);
	wl_display_disconnect(display);
	return 0;
}
#endif

int main(int argc, char** argv)
{
	if (argc != 5 && argc != 6) {
		fprintf(stderr, "usage: %s WIDTH HEIGHT X Y [left|right|middle]\n", argv[0]);
		return 2;
	}
	uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
	uint32_t x = (uint32_t)atoi(argv[3]), y = (uint32_t)atoi(argv[4]);
	uint32_t button = 0;
	if (argc == 6) {
		if (strcmp(argv[5], "left") == 0)
			button = BTN_LEFT;
		else if (strcmp(argv[5], "right") == 0)
			button = BTN_RIGHT;
		else if (strcmp(argv[5], "middle") == 0)
			button = BTN_MIDDLE;
		else {
			fprintf(stderr, "%s: no such button: %s\n", argv[0], argv[5]);
			return 2;
		}
	}

	struct wl_display* display = wl_display_connect(NULL);
	if (display == NULL) {
		fprintf(stderr, "%s: no Wayland display\n", argv[0]);
		return 1;
	}
	struct wl_registry* registry = wl_display_get_registry(display);
	wl_registry_add_listener(registry, &kRegistryListener, NULL);
	wl_display_roundtrip(display);
#ifdef HAVE_FAKE_INPUT
	if (sManager == NULL && sFakeInput != NULL)
		return fake_input_click(display, x, y, button);
#endif
	if (sManager == NULL) {
		fprintf(stderr, "%s: the compositor has no virtual pointer\n", argv[0]);
		return 1;
	}
	struct zwlr_virtual_pointer_v1* pointer =
	    zwlr_virtual_pointer_manager_v1_create_virtual_pointer(sManager, sSeat);
	wl_display_roundtrip(display);

	zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
	zwlr_virtual_pointer_v1_frame(pointer);
	wl_display_roundtrip(display);
	if (button != 0) {
		// A moment between the move and the press, as a hand takes: clients
		// see the pointer enter before it presses.
		usleep(100000);
		zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
		zwlr_virtual_pointer_v1_frame(pointer);
		wl_display_roundtrip(display);
		usleep(50000);
		zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
		zwlr_virtual_pointer_v1_frame(pointer);
		wl_display_roundtrip(display);
	}
	// The pointer stays where it is until the compositor hears it go; the
	// seat keeps its position.
	usleep(100000);
	zwlr_virtual_pointer_v1_destroy(pointer);
	wl_display_roundtrip(display);
	wl_display_disconnect(display);
	return 0;
}
