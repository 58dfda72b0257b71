// Test only, loaded by tests/desktop/GnomeTray_test.sh into a shell of the
// test's own: GNOME Shell 43 answers its own Screenshot and Eval methods
// only to its own callers, so the test gets the screen, a pointer and the
// window list from this extension instead, on the test's private session
// bus. Never install it in a real session.
'use strict';

const { Clutter, Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'org.velarion.ShellTest';
const OBJECT_PATH = '/org/velarion/ShellTest';
const INTERFACE = `
<node>
  <interface name="org.velarion.ShellTest">
    <method name="Screenshot">
      <arg type="s" direction="in" name="path"/>
    </method>
    <method name="Move">
      <arg type="d" direction="in" name="x"/>
      <arg type="d" direction="in" name="y"/>
    </method>
    <method name="Click">
      <arg type="d" direction="in" name="x"/>
      <arg type="d" direction="in" name="y"/>
      <arg type="u" direction="in" name="button"/>
    </method>
    <method name="Windows">
      <arg type="s" direction="out" name="json"/>
    </method>
  </interface>
</node>`;

class ShellTest {
    constructor() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    }

    // The whole screen as a PNG at PATH, once it is written.
    ScreenshotAsync([path], invocation) {
        let stream;
        try {
            stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
        } catch (e) {
            invocation.return_gerror(e);
            return;
        }
        new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
            try {
                shooter.screenshot_finish(result);
                stream.close(null);
                invocation.return_value(null);
            } catch (e) {
                invocation.return_gerror(e);
            }
        });
    }

    _moveTo(x, y) {
        this._pointer.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
    }

    Move(x, y) {
        this._moveTo(x, y);
    }

    // A press and a release of BUTTON (1 left, 2 middle, 3 right) at X, Y.
    Click(x, y, button) {
        this._moveTo(x, y);
        this._pointer.notify_button(GLib.get_monotonic_time(), button, Clutter.ButtonState.PRESSED);
        this._pointer.notify_button(GLib.get_monotonic_time(), button, Clutter.ButtonState.RELEASED);
    }

    // The shell's windows, each with its title, app id, type, frame and state.
    Windows() {
        const windows = global.get_window_actors().map(actor => {
            const window = actor.meta_window;
            const frame = window.get_frame_rect();
            return {
                title: window.get_title(),
                app_id: window.get_gtk_application_id() || window.get_wm_class(),
                type: window.get_window_type(),
                dialog: window.get_window_type() === Meta.WindowType.DIALOG ||
                    window.get_window_type() === Meta.WindowType.MODAL_DIALOG,
                x: frame.x, y: frame.y, width: frame.width, height: frame.height,
                maximized: window.get_maximized() !== 0,
                fullscreen: window.is_fullscreen(),
            };
        });
        return JSON.stringify(windows);
    }
}

class Extension {
    enable() {
        this._test = new ShellTest();
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this._test);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        // No banners over the top bar and its menus (here the shell says that
        // it cannot lock the screen without GDM).
        Main.messageTray.bannerBlocked = true;
        // A session starts in the overview; the test looks at the desktop.
        if (Main.layoutManager._startingUp)
            Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        else
            Main.overview.hide();
    }

    disable() {
        Main.messageTray.bannerBlocked = false;
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
        this._test = null;
    }
}

function init() {
    return new Extension();
}
