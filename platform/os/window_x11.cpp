// The foreground window on X11, through libxcb loaded at run time: its class and its rectangle in root coordinates.
//
// The X client library is loaded when a display is asked for, not linked: a
// host without X (a server, a Wayland-only desktop) needs none of it. libxcb
// rather than Xlib, because Xlib's default handlers print to stderr and end
// the process on a vanished window or a broken connection, and replacing them
// is process-wide, the host's business; libxcb reports errors per request.
#ifndef _WIN32

#include "platform/os.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <type_traits>

namespace zel::os {

namespace {

// The entry points used, by the declarations in the library's own header.
struct Xcb {
    // The handle doubles as the loaded flag: it is null before Load and after Unload.
    void* module = nullptr;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_connection_has_error) has_error = nullptr;
    decltype(&xcb_get_setup) get_setup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots_iterator = nullptr;
    decltype(&xcb_screen_next) screen_next = nullptr;
    decltype(&xcb_intern_atom) intern_atom = nullptr;
    decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&xcb_get_property) get_property = nullptr;
    decltype(&xcb_get_property_reply) get_property_reply = nullptr;
    decltype(&xcb_get_property_value) get_property_value = nullptr;
    decltype(&xcb_get_property_value_length) get_property_value_length = nullptr;
    decltype(&xcb_get_input_focus) get_input_focus = nullptr;
    decltype(&xcb_get_input_focus_reply) get_input_focus_reply = nullptr;
    decltype(&xcb_query_tree) query_tree = nullptr;
    decltype(&xcb_query_tree_reply) query_tree_reply = nullptr;
    decltype(&xcb_get_geometry) get_geometry = nullptr;
    decltype(&xcb_get_geometry_reply) get_geometry_reply = nullptr;
    decltype(&xcb_translate_coordinates) translate_coordinates = nullptr;
    decltype(&xcb_translate_coordinates_reply) translate_coordinates_reply = nullptr;
    decltype(&xcb_get_window_attributes) get_window_attributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) get_window_attributes_reply = nullptr;

    // Load is all or nothing: one missing symbol unloads the library again and returns false, so
    // after true each pointer above can be called without a check.
    bool Load() {
        // RTLD_NOW makes unresolved symbols fail here, where the caller can handle it, and
        // RTLD_LOCAL keeps the library's names from serving later lookups by other modules.
        module = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return false;
        bool ok = true;
        // The type for the cast comes from the field passed in, so each pointer gets the signature
        // the header declares. Once ok is false it stays false, whatever later lookups find.
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, name));
            ok = ok && fn != nullptr;
        };
        get(connect, "xcb_connect");
        get(disconnect, "xcb_disconnect");
        get(has_error, "xcb_connection_has_error");
        get(get_setup, "xcb_get_setup");
        get(roots_iterator, "xcb_setup_roots_iterator");
        get(screen_next, "xcb_screen_next");
        get(intern_atom, "xcb_intern_atom");
        get(intern_atom_reply, "xcb_intern_atom_reply");
        get(get_property, "xcb_get_property");
        get(get_property_reply, "xcb_get_property_reply");
        get(get_property_value, "xcb_get_property_value");
        get(get_property_value_length, "xcb_get_property_value_length");
        get(get_input_focus, "xcb_get_input_focus");
        get(get_input_focus_reply, "xcb_get_input_focus_reply");
        get(query_tree, "xcb_query_tree");
        get(query_tree_reply, "xcb_query_tree_reply");
        get(get_geometry, "xcb_get_geometry");
        get(get_geometry_reply, "xcb_get_geometry_reply");
        get(translate_coordinates, "xcb_translate_coordinates");
        get(translate_coordinates_reply, "xcb_translate_coordinates_reply");
        get(get_window_attributes, "xcb_get_window_attributes");
        get(get_window_attributes_reply, "xcb_get_window_attributes_reply");
        if (!ok) Unload();
        return ok;
    }
    // The function pointers keep their old values, so nothing may be called through them
    // afterwards. A second call does nothing, because module is null by then.
    void Unload() {
        if (module != nullptr) dlclose(module);
        module = nullptr;
    }
};

// Frees a reply (libxcb allocates them with malloc) when it goes out of scope.
template <typename T>
struct Reply {
    // Null when the request failed, which free accepts. Build one holder per reply and don't copy
    // it: two holders of one pointer would free it twice.
    T* p = nullptr;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Ancestors followed from the focus window to one that has a class.
constexpr int kMaxAncestors = 16;

} // namespace

// There is no destructor to release the connection or the library, so an opened object has to go
// through CloseWindowSystem rather than a plain delete.
struct WindowSystem {
    Xcb xcb;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t netActiveWindow = 0;  // 0 when the server has never heard of it
};

// Returns null on any failure, having released what was acquired so far. On success the caller
// owns the object. A missing _NET_ACTIVE_WINDOW atom is not a failure, since ActiveWindow can do
// without it.
WindowSystem* OpenWindowSystem() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return nullptr;
    auto* ws = new (std::nothrow) WindowSystem();
    if (ws == nullptr) return nullptr;
    if (!ws->xcb.Load()) {
        // A plain delete is enough here: Load has already closed the library and there is no
        // connection yet.
        delete ws;
        return nullptr;
    }
    int screen = 0;
    ws->connection = ws->xcb.connect(display, &screen);
    // xcb_connect reports failure through a connection object in an error state, not through null.
    // That object must still be disconnected, hence CloseWindowSystem.
    if (ws->connection == nullptr || ws->xcb.has_error(ws->connection)) {
        CloseWindowSystem(ws);
        return nullptr;
    }
    // The display string selects the screen: ":0.1" sets screen to 1, so the loop steps once and
    // stops at the second root. A number past the last screen runs rem down to 0 and is refused
    // below.
    xcb_screen_iterator_t it = ws->xcb.roots_iterator(ws->xcb.get_setup(ws->connection));
    for (int i = 0; i < screen && it.rem > 0; ++i) ws->xcb.screen_next(&it);
    if (it.rem <= 0 || it.data == nullptr) {
        CloseWindowSystem(ws);
        return nullptr;
    }
    ws->root = it.data->root;
    static const char kName[] = "_NET_ACTIVE_WINDOW";
    // The argument 1 means "only if it exists": the server answers with atom 0 instead of creating
    // the name. The length leaves out the terminator, so 18 bytes are sent.
    Reply<xcb_intern_atom_reply_t> atom{ws->xcb.intern_atom_reply(
        ws->connection, ws->xcb.intern_atom(ws->connection, 1, sizeof(kName) - 1, kName), nullptr)};
    if (atom) ws->netActiveWindow = atom->atom;
    return ws;
}

void CloseWindowSystem(WindowSystem* pSystem) {
    if (pSystem == nullptr) return;
    // Disconnect has to come before Unload, because the function it calls lives in the library.
    // The connection is null when opening stopped early.
    if (pSystem->connection != nullptr) pSystem->xcb.disconnect(pSystem->connection);
    pSystem->xcb.Unload();
    delete pSystem;
}

// An xcb connection that has failed stays failed, so once this returns true for an object, the way
// on is to close it and open a new one.
bool WindowSystemFailed(WindowSystem* pSystem) {
    return pSystem == nullptr || pSystem->connection == nullptr || pSystem->xcb.has_error(pSystem->connection) != 0;
}

namespace {

// Asks for the window manager's active window first and falls back to the input focus when the
// property is absent, malformed or zero. Returns 0 when neither names a usable window.
xcb_window_t ActiveWindow(WindowSystem* ws) {
    const Xcb& x = ws->xcb;
    if (ws->netActiveWindow != 0) {
        // Offset 0 and length 1 count 4-byte units, so exactly one window id is fetched. If the
        // property has another type the server returns no value bytes, which the length test below
        // catches.
        Reply<xcb_get_property_reply_t> r{x.get_property_reply(
            ws->connection, x.get_property(ws->connection, 0, ws->root, ws->netActiveWindow, XCB_ATOM_WINDOW, 0, 1),
            nullptr)};
        if (r && r->format == 32 && x.get_property_value_length(r.p) >= 4) {
            xcb_window_t w = 0;
            std::memcpy(&w, x.get_property_value(r.p), sizeof(w));
            if (w != 0) return w;
        }
    }
    // The focus may sit on an inner window without a class of its own, which is why
    // QueryForegroundWindow climbs through the parents.
    Reply<xcb_get_input_focus_reply_t> focus{
        x.get_input_focus_reply(ws->connection, x.get_input_focus(ws->connection), nullptr)};
    // None (0) and PointerRoot (1) name no window.
    if (!focus || focus->focus <= 1 || focus->focus == ws->root) return 0;
    return focus->focus;
}

// The class part of WM_CLASS ("instance\0class\0"), or the instance part when
// the class is empty; false when the window has none.
bool ClassOf(WindowSystem* ws, xcb_window_t w, char* name, size_t capacity) {
    const Xcb& x = ws->xcb;
    // The length is in 4-byte units, so this reads up to twice kMaxClassNameUnits bytes, leaving
    // room for both names.
    Reply<xcb_get_property_reply_t> r{x.get_property_reply(
        ws->connection,
        x.get_property(ws->connection, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassNameUnits * 2 / 4),
        nullptr)};
    if (!r || r->format != 8) return false;
    const int length = x.get_property_value_length(r.p);
    if (length <= 0) return false;
    const auto* value = static_cast<const char*>(x.get_property_value(r.p));
    const size_t n = static_cast<size_t>(length);
    const char* end = static_cast<const char*>(std::memchr(value, '\0', n));
    // For "xterm\0XTerm\0", n is 12 and instanceLen 5; cls starts at offset 6, rest is 6 and
    // classLen 5, so "XTerm" is picked. For a bare "xterm" with no terminator, cls points at the
    // end, rest is 0 and the instance is used.
    const size_t instanceLen = end ? static_cast<size_t>(end - value) : n;
    const char* cls = end ? end + 1 : value + n;
    // Without the min, a value lacking its terminator would make this unsigned subtraction wrap
    // round.
    const size_t rest = n - std::min(n, instanceLen + 1);
    const char* clsEnd = static_cast<const char*>(std::memchr(cls, '\0', rest));
    const size_t classLen = clsEnd ? static_cast<size_t>(clsEnd - cls) : rest;
    const char* pick = classLen ? cls : value;
    const size_t pickLen = std::min(classLen ? classLen : instanceLen, capacity - 1);
    if (pickLen == 0) return false;
    // The buffer is written only on success, so the caller can tell from an empty name that no
    // class was found.
    std::memcpy(name, pick, pickLen);
    name[pickLen] = '\0';
    return true;
}

} // namespace

// The result is cleared first and filled only after every query has succeeded, so a false return
// leaves a zeroed structure.
bool QueryForegroundWindow(WindowSystem* pSystem, ForegroundWindow* pWindow) {
    if (pWindow == nullptr) return false;
    std::memset(pWindow, 0, sizeof(*pWindow));
    if (WindowSystemFailed(pSystem)) return false;
    WindowSystem* ws = pSystem;
    const Xcb& x = ws->xcb;

    xcb_window_t w = ActiveWindow(ws);
    char name[kMaxClassNameUnits] = {};
    // Stops at the first window with a class, and the rectangle below is that window's, not the
    // focus window's. A parent equal to the root ends the climb with w at 0. When the ancestor
    // limit runs out, w is still set but name is empty, so the test after the loop needs both
    // halves.
    for (int depth = 0; w != 0 && depth < kMaxAncestors; ++depth) {
        if (ClassOf(ws, w, name, sizeof(name))) break;
        Reply<xcb_query_tree_reply_t> tree{x.query_tree_reply(ws->connection, x.query_tree(ws->connection, w), nullptr)};
        w = (tree && tree->parent != tree->root) ? tree->parent : 0;
    }
    if (w == 0 || name[0] == '\0') return false;

    // The three questions go out together: one round trip.
    const xcb_get_geometry_cookie_t gc = x.get_geometry(ws->connection, w);
    // A window's own geometry is relative to its parent, often a window manager's frame, so its
    // corner (0, 0) is translated to the root instead. Only width and height are taken from the
    // geometry.
    const xcb_translate_coordinates_cookie_t tc = x.translate_coordinates(ws->connection, w, ws->root, 0, 0);
    const xcb_get_window_attributes_cookie_t ac = x.get_window_attributes(ws->connection, w);
    Reply<xcb_get_geometry_reply_t> geometry{x.get_geometry_reply(ws->connection, gc, nullptr)};
    Reply<xcb_translate_coordinates_reply_t> origin{x.translate_coordinates_reply(ws->connection, tc, nullptr)};
    Reply<xcb_get_window_attributes_reply_t> attributes{x.get_window_attributes_reply(ws->connection, ac, nullptr)};
    // The window can vanish between requests, which leaves null replies. All three are collected
    // before this test, so none stays queued on the connection.
    if (!geometry || !origin || !attributes) return false;

    // This cannot overflow: name holds at most kMaxClassNameUnits - 1 bytes, and UTF-8 never
    // decodes to more UTF-16 units than it has bytes.
    const int units = MultiByteToUtf16(kCodePageUtf8, name, static_cast<int>(std::strlen(name)),
                                       pWindow->szClassName, kMaxClassNameUnits - 1);
    if (units <= 0) return false;
    pWindow->szClassName[units] = u'\0';
    int32_t left = origin->dst_x, top = origin->dst_y;
    // A window that is not viewable keeps its size but has its corner moved to the marker
    // coordinate, so right and bottom move with it. A viewable 800 by 600 window at (100, 50)
    // gives right 900 and bottom 650.
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) left = top = kMinimisedCoordinate;
    pWindow->left = left;
    pWindow->top = top;
    pWindow->right = left + geometry->width;
    pWindow->bottom = top + geometry->height;
    return true;
}

} // namespace zel::os

#endif // !_WIN32
