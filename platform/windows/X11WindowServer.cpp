#include "platform/windows/X11WindowServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/xcb_icccm.h>

#include "platform/system/Environment.h"

namespace platform {

namespace {

constexpr std::uint8_t badAccess = 10;
constexpr xcb_keysym_t numLockKeysym = 0xff7f;

template <typename T> struct FreeDeleter {
    void operator()(T* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::string propertyText(xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8)
        return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

} // namespace

std::unique_ptr<X11WindowServer> X11WindowServer::connect(QObject* parent, const char* display) {
    if (display == nullptr && !platform::environmentValue("DISPLAY"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11WindowServer>(new X11WindowServer(connection, screenNumber, parent));
}

X11WindowServer::X11WindowServer(xcb_connection_t* connection, int screenNumber, QObject* parent)
    : WindowServer(parent)
    , connection_(connection)
    , screenNumber_(screenNumber) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    screen_ = screens.data;

    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
    wmStateAtom_ = internAtom(connection_, "WM_STATE");
    keySymbols_ = xcb_key_symbols_alloc(connection_);

    // Which modifier bit Num Lock sets, so that grabs ignore it like Caps Lock.
    if (Reply<xcb_keycode_t> numLock{xcb_key_symbols_get_keycode(keySymbols_, numLockKeysym)}) {
        Reply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
        if (mapping) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
            const int perModifier = mapping->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int k = 0; k < perModifier; ++k)
                    for (const xcb_keycode_t* n = numLock.get(); *n != XCB_NO_SYMBOL; ++n)
                        if (codes[modifier * perModifier + k] == *n)
                            numLockMask_ = static_cast<std::uint16_t>(1U << modifier);
        }
    }

    // Activation changes arrive as changes of _NET_ACTIVE_WINDOW on the root window; top-level
    // windows coming, going, moving and restacking as the root's substructure events.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);

    lastFrontmost_ = frontmostApplication();

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { processEvents(); });
    scheduleEventDrain();
}

X11WindowServer::~X11WindowServer() {
    delete notifier_;
    for (xcb_generic_event_t* event : pending_)
        std::free(event);
    for (const auto& [id, grab] : grabs_)
        ungrab(grab);
    xcb_key_symbols_free(keySymbols_);
    xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
}

bool X11WindowServer::connected() const {
    return xcb_connection_has_error(connection_) == 0;
}

void X11WindowServer::scheduleEventDrain() {
    if (drainScheduled_)
        return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { processEvents(); }, Qt::QueuedConnection);
}

void X11WindowServer::processEvents() {
    drainScheduled_ = false;
    if (!connected()) {
        // The server went away: nothing more will arrive.
        notifier_->setEnabled(false);
        return;
    }
    // Queries made by the slots below may read more events; this loop handles them too. (A slot
    // may run a nested event loop, so no drain is held back meanwhile.)
    for (;;) {
        absorbEvents();
        if (pending_.empty() && !activationPending_)
            break;
        while (!pending_.empty()) {
            xcb_generic_event_t* event = pending_.front();
            pending_.pop_front();
            handleEvent(event);
            std::free(event);
        }
        if (activationPending_) {
            activationPending_ = false;
            auto frontmost = frontmostApplication();
            if (frontmost != lastFrontmost_) {
                lastFrontmost_ = std::move(frontmost);
                emit frontmostApplicationChanged();
            }
        }
    }
}

void X11WindowServer::absorbEvents() {
    if (!connected())
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        ++generation_;
        invalidate(event);
        const auto type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_MAPPING_NOTIFY)
            pending_.push_back(event);
        else
            std::free(event);
    }
    if (activationPending_ || !pending_.empty())
        scheduleEventDrain();
}

void X11WindowServer::forget(xcb_window_t window) {
    properties_.erase(window);
    watched_.erase(window);
    std::erase_if(lastActiveOf_, [window](const auto& entry) { return entry.second == window; });
    std::erase_if(clientOfTopLevel_,
                  [window](const auto& entry) { return entry.first == window || entry.second == window; });
}

void X11WindowServer::invalidate(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == screen_->root) {
            if (notify->atom == ewmh_._NET_ACTIVE_WINDOW) {
                activeWindow_.reset();
                activationPending_ = true;
            } else if (notify->atom == ewmh_._NET_CLIENT_LIST) {
                clientList_.reset();
            }
            return;
        }
        const xcb_atom_t atom = notify->atom;
        if (atom == wmStateAtom_) {
            // A window became a managed client, or stopped being one.
            topLevels_.reset();
            properties_.erase(notify->window);
        } else if (atom == ewmh_._NET_WM_PID || atom == XCB_ATOM_WM_CLASS || atom == ewmh_._NET_WM_NAME ||
                   atom == XCB_ATOM_WM_NAME || atom == ewmh_._NET_WM_WINDOW_TYPE ||
                   atom == ewmh_._NET_WM_STATE) {
            properties_.erase(notify->window);
        }
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        ownWindows_.erase(window);
        ownMenusAndQuestions_.erase(window);
        forget(window);
        topLevels_.reset();
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        // A client leaving its frame (withdrawn) or entering a new one.
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        const xcb_window_t window = reparent->window;
        std::erase_if(clientOfTopLevel_, [window](const auto& entry) {
            return entry.first == window || entry.second == window;
        });
        // A client that a reparenting window manager puts into its frame is about to be shown.
        if (reparent->parent != screen_->root)
            noteKind(window);
        topLevels_.reset();
        return;
    }
    case XCB_MAP_NOTIFY:
        // A top-level window shown: an unmanaged one (a menu), or a client where the window manager
        // leaves it in place.
        if (const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            map->event == screen_->root)
            noteKind(map->window);
        topLevels_.reset();
        return;
    case XCB_UNMAP_NOTIFY:
        if (isOwnMenuOrQuestion(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window))
            ownMenuOrQuestionClosed();
        topLevels_.reset();
        return;
    case XCB_CREATE_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        topLevels_.reset();
        return;
    default:
        return;
    }
}

void X11WindowServer::watch(xcb_window_t window) {
    if (window == screen_->root || !watched_.insert(window).second)
        return;
    // Properties for titles, states and types; structure and substructure for the window and
    // its children coming, going, moving and being reparented (a client entering its frame).
    const std::uint32_t mask =
        XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
}

void X11WindowServer::handleEvent(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const std::uint16_t relevant =
            XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        const std::uint16_t state = press->state & relevant;
        for (const auto& [id, grab] : grabs_) {
            if (grab.mask == state &&
                std::find(grab.keycodes.begin(), grab.keycodes.end(), press->detail) != grab.keycodes.end()) {
                emit hotKeyPressed(id);
                return;
            }
        }
        return;
    }
    case XCB_MAPPING_NOTIFY:
        xcb_refresh_keyboard_mapping(keySymbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(
                                                      const_cast<xcb_generic_event_t*>(event)));
        return;
    default:
        return; // errors of unchecked requests (a window that vanished) and everything else
    }
}

std::optional<xcb_window_t> X11WindowServer::activeWindow() {
    if (activeWindow_)
        return *activeWindow_;
    scheduleEventDrain();
    xcb_window_t active = XCB_NONE;
    if (xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_), &active,
                                         nullptr) == 0 ||
        active == XCB_NONE)
        activeWindow_.emplace(std::nullopt);
    else
        activeWindow_.emplace(revertedActivation(active).value_or(active));
    // Read again after every activation (each drain asks for the frontmost application), so every
    // process's last active window is known.
    if (*activeWindow_) {
        active = **activeWindow_;
        if (const auto pid = clientProperties(active).pid)
            lastActiveOf_[*pid] = active;
        if (!isOwn(active))
            lastForeignActive_ = active;
    }
    return *activeWindow_;
}

bool X11WindowServer::isOwn(xcb_window_t window) const {
    const auto client = clientOfTopLevel_.find(window);
    return ownWindows_.contains(client != clientOfTopLevel_.end() ? client->second : window);
}

namespace {

// Whether this process's toolkit window numbered `window` is a menu or a question, as the toolkit
// names its kind: a popup (a menu, a combo box's list, a popover), a dialog, or a modal window.
// Nothing when the toolkit has no window of that number (gone, or drawn by another platform
// plugin).
std::optional<bool> isToolkitMenuOrQuestion(xcb_window_t window) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt;
    for (const QWindow* shown : QGuiApplication::allWindows()) {
        // A window without a native one has no number yet (asking would make one).
        if (shown->handle() == nullptr || shown->winId() != window)
            continue;
        const Qt::WindowType type = shown->type();
        return type == Qt::Popup || type == Qt::Dialog || type == Qt::Sheet ||
               shown->modality() != Qt::NonModal;
    }
    return std::nullopt;
}

} // namespace

void X11WindowServer::noteKind(xcb_window_t window) {
    if (clientOfTopLevel_.contains(window))
        return; // a window manager's frame
    if (!properties_.contains(window) && !ownWindows_.contains(window))
        readMissingProperties({window});
    if (!ownWindows_.contains(window))
        return;
    if (const auto menuOrQuestion = isToolkitMenuOrQuestion(window); menuOrQuestion && *menuOrQuestion)
        ownMenusAndQuestions_.insert(window);
    else if (menuOrQuestion)
        ownMenusAndQuestions_.erase(window);
}

bool X11WindowServer::isOwnMenuOrQuestion(xcb_window_t window) {
    const auto frame = clientOfTopLevel_.find(window);
    const xcb_window_t client = frame != clientOfTopLevel_.end() ? frame->second : window;
    noteKind(client);
    return ownMenusAndQuestions_.contains(client);
}

void X11WindowServer::ownMenuOrQuestionClosed() {
    if (!lastForeignActive_)
        return;
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
    if (!pointer)
        return;
    ownClose_ =
        OwnClose{std::chrono::steady_clock::now(), pointer->root_x, pointer->root_y, *lastForeignActive_};
}

std::optional<xcb_window_t> X11WindowServer::revertedActivation(xcb_window_t active) {
    // A window manager whose focus follows the pointer activates the window that comes to lie
    // under it when a menu or a question of ours closes, though the pointer did not move: the
    // user chose a row or a button of ours, not that window. Such a hand-over comes at once.
    constexpr auto handOver = std::chrono::seconds(2);
    if (!ownClose_ || active == ownClose_->active || clientProperties(active).pid == ::getpid())
        return std::nullopt;
    const OwnClose close = *ownClose_;
    if (std::chrono::steady_clock::now() - close.at > handOver) {
        ownClose_.reset();
        return std::nullopt;
    }
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
    if (!pointer || pointer->root_x != close.pointerX || pointer->root_y != close.pointerY)
        return std::nullopt; // the pointer moved there: focus that follows it is the user's doing
    // A window activated elsewhere (from the keyboard, say) is the user's choice too.
    const std::vector<TopLevel>& shown = topLevels();
    const bool underPointer = std::any_of(shown.begin(), shown.end(), [&](const TopLevel& top) {
        const ScreenRect& b = top.bounds;
        return top.client == active && pointer->root_x >= b.minX() && pointer->root_x < b.maxX() &&
               pointer->root_y >= b.minY() && pointer->root_y < b.maxY();
    });
    if (!underPointer)
        return std::nullopt;
    // The window that was active must still be there to take its place back.
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, close.active), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    ownClose_.reset();
    // As a pager asks, which window managers obey without focus-stealing checks.
    xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, close.active,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_NONE);
    xcb_flush(connection_);
    return close.active;
}

const std::vector<xcb_window_t>& X11WindowServer::clientList() {
    if (clientList_)
        return *clientList_;
    scheduleEventDrain();
    clientList_.emplace();
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screenNumber_), &list,
                                       nullptr) != 0) {
        clientList_->assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return *clientList_;
}

void X11WindowServer::readMissingProperties(const std::vector<xcb_window_t>& clients) {
    // Only the windows not known yet are read; each is watched before its properties are, so a
    // change after the read arrives as an event.
    std::vector<xcb_window_t> missing;
    for (xcb_window_t client : clients)
        if (!properties_.contains(client) &&
            std::find(missing.begin(), missing.end(), client) == missing.end())
            missing.push_back(client);
    if (!missing.empty()) {
        scheduleEventDrain();
        for (xcb_window_t client : missing)
            watch(client);
        for (xcb_window_t client : missing)
            properties_[client] = {};
        readClientProperties(missing);
    }
}

const X11WindowServer::ClientProperties& X11WindowServer::clientProperties(xcb_window_t client) {
    if (const auto known = properties_.find(client); known != properties_.end())
        return known->second;
    readMissingProperties({client});
    return properties_[client];
}

void X11WindowServer::readClientProperties(const std::vector<xcb_window_t>& clients) {
    // All requests first, then all replies: one round trip for the whole list.
    struct Cookies {
        xcb_get_property_cookie_t pid, wmClass, netName, name, type, state;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t client : clients) {
        cookies.push_back(
            {xcb_ewmh_get_wm_pid(&ewmh_, client), xcb_icccm_get_wm_class(connection_, client),
             xcb_ewmh_get_wm_name(&ewmh_, client),
             xcb_get_property(connection_, 0, client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
             xcb_ewmh_get_wm_window_type(&ewmh_, client), xcb_ewmh_get_wm_state(&ewmh_, client)});
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ClientProperties& properties = properties_[clients[i]];
        std::uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&ewmh_, cookies[i].pid, &pid, nullptr) != 0 && pid > 0)
            properties.pid = static_cast<std::int32_t>(pid);
        if (properties.pid == ::getpid())
            ownWindows_.insert(clients[i]);
        xcb_icccm_get_wm_class_reply_t wmClass;
        if (xcb_icccm_get_wm_class_reply(connection_, cookies[i].wmClass, &wmClass, nullptr) != 0) {
            properties.instance = wmClass.instance_name != nullptr ? wmClass.instance_name : "";
            properties.className = wmClass.class_name != nullptr ? wmClass.class_name : "";
            xcb_icccm_get_wm_class_reply_wipe(&wmClass);
        }
        xcb_ewmh_get_utf8_strings_reply_t netName;
        if (xcb_ewmh_get_wm_name_reply(&ewmh_, cookies[i].netName, &netName, nullptr) != 0) {
            properties.title.assign(netName.strings, netName.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&netName);
        }
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(connection_, cookies[i].name, nullptr));
        if (properties.title.empty())
            properties.title = propertyText(name.get());
        // A property may end in NUL bytes; they are no part of the text.
        while (!properties.title.empty() && properties.title.back() == '\0')
            properties.title.pop_back();

        xcb_ewmh_get_atoms_reply_t atoms;
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, cookies[i].type, &atoms, nullptr) != 0) {
            for (std::uint32_t a = 0; a < atoms.atoms_len; ++a) {
                const xcb_atom_t type = atoms.atoms[a];
                if (type == ewmh_._NET_WM_WINDOW_TYPE_DESKTOP)
                    properties.isDesktop = true;
                else if (type == ewmh_._NET_WM_WINDOW_TYPE_DOCK)
                    properties.layer = WindowLayer::dock;
                else if (type == ewmh_._NET_WM_WINDOW_TYPE_NOTIFICATION ||
                         type == ewmh_._NET_WM_WINDOW_TYPE_TOOLTIP ||
                         type == ewmh_._NET_WM_WINDOW_TYPE_POPUP_MENU ||
                         type == ewmh_._NET_WM_WINDOW_TYPE_DROPDOWN_MENU)
                    properties.layer = WindowLayer::popUpMenu;
            }
            xcb_ewmh_get_atoms_reply_wipe(&atoms);
        }
        if (xcb_ewmh_get_wm_state_reply(&ewmh_, cookies[i].state, &atoms, nullptr) != 0) {
            for (std::uint32_t a = 0; a < atoms.atoms_len; ++a) {
                const xcb_atom_t state = atoms.atoms[a];
                if (state == ewmh_._NET_WM_STATE_HIDDEN)
                    properties.isHidden = true;
                else if (state == ewmh_._NET_WM_STATE_ABOVE && properties.layer == WindowLayer::normal)
                    properties.layer = WindowLayer::floating;
                else if (state == ewmh_._NET_WM_STATE_BELOW && properties.layer == WindowLayer::normal)
                    properties.layer = WindowLayer::below;
            }
            xcb_ewmh_get_atoms_reply_wipe(&atoms);
        }
    }
}

std::optional<RunningApplication> X11WindowServer::frontmostApplication() {
    absorbEvents();
    const auto active = activeWindow();
    if (active && nonActivating_.contains(*active))
        return activatedApplication_;
    activatedApplication_.reset();
    if (!active)
        return std::nullopt;
    const auto& properties = clientProperties(*active);
    if (properties.className.empty() && !properties.pid)
        return std::nullopt; // the window is gone, or carries nothing that names its application
    activatedApplication_ =
        RunningApplication{properties.className, properties.instance, properties.pid.value_or(0)};
    return activatedApplication_;
}

void X11WindowServer::setNonActivating(std::uint32_t window, bool nonActivating) {
    if (nonActivating)
        nonActivating_.insert(window);
    else
        nonActivating_.erase(window);
    // Whether the active window counts changed: the next drain tells the change, if any.
    activationPending_ = true;
    scheduleEventDrain();
}

std::vector<RunningApplication> X11WindowServer::runningApplications(const std::string& bundleIdentifier) {
    absorbEvents();
    std::vector<RunningApplication> result;
    const std::vector<xcb_window_t> clients = clientList();
    readMissingProperties(clients);
    for (xcb_window_t client : clients) {
        const auto& properties = properties_[client];
        if (properties.className != bundleIdentifier)
            continue;
        RunningApplication application{properties.className, properties.instance, properties.pid.value_or(0)};
        if (std::find(result.begin(), result.end(), application) == result.end())
            result.push_back(std::move(application));
    }
    return result;
}

std::optional<xcb_window_t> X11WindowServer::clientOf(xcb_window_t window, int depth) {
    // ICCCM: the client window is the one that carries WM_STATE; a reparenting window manager
    // puts it inside its frame. Every window looked into is watched: WM_STATE appearing on it, or
    // a child coming into it, makes the window list stale.
    watch(window);
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, wmStateAtom_, wmStateAtom_, 0, 0), nullptr));
    if (state && state->type == wmStateAtom_)
        return window;
    if (depth == 0)
        return std::nullopt;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (auto client = clientOf(children[i], depth - 1))
            return client;
    return std::nullopt;
}

std::optional<xcb_window_t> X11WindowServer::topLevelOf(xcb_window_t window) {
    for (int guard = 0; guard < 16; ++guard) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

const std::vector<X11WindowServer::TopLevel>& X11WindowServer::topLevels() {
    if (topLevels_)
        return *topLevels_;
    scheduleEventDrain();
    topLevels_.emplace();
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    if (!tree)
        return *topLevels_;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // The root's children are the top-level windows (frames of managed windows, unmanaged
    // windows), bottom to top.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(connection_, children[i]));
        geometryCookies.push_back(xcb_get_geometry(connection_, children[i]));
    }
    std::vector<TopLevel> shown;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, attributeCookies[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, geometryCookies[i], nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        const double border = 2.0 * geometry->border_width;
        shown.push_back({children[i],
                         {static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                          geometry->width + border, geometry->height + border},
                         attributes->override_redirect != 0});
    }
    // A frame keeps its client for life, so each frame is searched once; the cache holds only
    // the frames on screen now. A frame without a client yet is searched again once an event
    // says something changed in it.
    std::map<xcb_window_t, xcb_window_t> clients;
    std::vector<TopLevel> result;
    for (auto topLevel : shown) {
        if (!topLevel.unmanaged) {
            const xcb_window_t frame = topLevel.client;
            const auto cached = clientOfTopLevel_.find(frame);
            if (cached != clientOfTopLevel_.end()) {
                topLevel.client = cached->second;
            } else if (auto client = clientOf(frame)) {
                topLevel.client = *client;
            } else {
                continue; // not managed yet
            }
            clients.emplace(frame, topLevel.client);
        }
        result.push_back(topLevel);
    }
    clientOfTopLevel_ = std::move(clients);

    // Properties of windows no longer shown, listed or active are dropped, so that a window that
    // went unnoticed (gone before it could be watched) leaves nothing behind.
    std::set<xcb_window_t> kept;
    for (const auto& topLevel : result)
        kept.insert(topLevel.client);
    if (clientList_)
        kept.insert(clientList_->begin(), clientList_->end());
    if (activeWindow_ && *activeWindow_)
        kept.insert(**activeWindow_);
    for (auto entry = properties_.begin(); entry != properties_.end();) {
        if (kept.contains(entry->first)) {
            ++entry;
        } else {
            watched_.erase(entry->first);
            const xcb_window_t window = entry->first;
            std::erase_if(lastActiveOf_, [window](const auto& last) { return last.second == window; });
            entry = properties_.erase(entry);
        }
    }
    *topLevels_ = std::move(result);
    return *topLevels_;
}

std::vector<WindowInfo> X11WindowServer::onScreenWindows() {
    absorbEvents();
    // Reading properties reads no events, so the list stays as it is meanwhile.
    const std::vector<TopLevel>& shown = topLevels();
    std::vector<xcb_window_t> numbers;
    for (const auto& topLevel : shown)
        numbers.push_back(topLevel.client);
    readMissingProperties(numbers);
    std::vector<WindowInfo> result;
    for (std::size_t i = shown.size(); i-- > 0;) {
        const auto& client = properties_[shown[i].client];
        if (client.isDesktop || client.isHidden)
            continue;
        WindowInfo info;
        info.number = shown[i].client;
        info.ownerPID = client.pid;
        info.ownerName = client.instance;
        info.bundleIdentifier = client.className;
        info.layer = shown[i].unmanaged ? WindowLayer::popUpMenu : client.layer;
        info.bounds = shown[i].bounds;
        info.title = client.title;
        result.push_back(std::move(info));
    }
    return result;
}

std::optional<std::uint32_t> X11WindowServer::focusedWindow(std::int32_t pid) {
    absorbEvents();
    if (const auto active = activeWindow(); active && clientProperties(*active).pid == pid)
        return *active;
    // Not the active application: its focused window is the one it had when it last was, while
    // that window is still on screen.
    const auto windows = onScreenWindows();
    if (const auto last = lastActiveOf_.find(pid); last != lastActiveOf_.end())
        for (const auto& window : windows)
            if (window.number == last->second && window.ownerPID == pid)
                return window.number;
    for (const auto& window : windows)
        if (window.ownerPID == pid)
            return window.number;
    return std::nullopt;
}

std::optional<std::string> X11WindowServer::focusedWindowTitle(std::int32_t pid) {
    const auto window = focusedWindow(pid);
    if (!window)
        return std::nullopt;
    std::string title = clientProperties(*window).title;
    if (title.empty())
        return std::nullopt;
    return title;
}

bool X11WindowServer::isProcessTrusted(bool) {
    return true;
}

std::optional<std::uint64_t> X11WindowServer::stateGeneration() {
    if (!connected())
        return std::nullopt;
    absorbEvents();
    return generation_;
}

double X11WindowServer::screenHeight() {
    return screen_ != nullptr ? screen_->height_in_pixels : 0;
}

bool X11WindowServer::isManaged(xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (!attributes || attributes->override_redirect != 0)
        return false;
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, wmStateAtom_, wmStateAtom_, 0, 0), nullptr));
    return state && state->type == wmStateAtom_;
}

bool X11WindowServer::orderWindow(std::uint32_t window, WindowOrder order, std::uint32_t relativeTo) {
    scheduleEventDrain();
    const auto top = topLevelOf(window);
    const auto sibling = topLevelOf(relativeTo);
    if (!top || !sibling || *top == *sibling)
        return false;
    const std::uint32_t mode = order == WindowOrder::above ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    if (isManaged(window)) {
        // A managed window's frame belongs to the window manager: ask it (source 2, a pager,
        // which window managers obey without focus-stealing checks).
        xcb_ewmh_request_restack_window(&ewmh_, screenNumber_, window, relativeTo,
                                        static_cast<xcb_stack_mode_t>(mode));
    } else {
        const std::uint32_t values[] = {*sibling, mode};
        xcb_configure_window(connection_, *top, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
    }
    xcb_flush(connection_);
    topLevels_.reset();
    ++generation_;
    return true;
}

bool X11WindowServer::moveWindow(std::uint32_t window, const ScreenRect& frame) {
    scheduleEventDrain();
    if (!topLevelOf(window) || frame.width <= 0 || frame.height <= 0)
        return false;
    if (isManaged(window)) {
        // The request sizes the client; the frame adds the decorations around it.
        xcb_ewmh_get_extents_reply_t extents{};
        if (xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, window), &extents,
                                             nullptr) == 0)
            extents = {};
        const double width = std::max(1.0, frame.width - extents.left - extents.right);
        const double height = std::max(1.0, frame.height - extents.top - extents.bottom);
        const auto flags = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
            XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y | XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
            XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
        xcb_ewmh_request_moveresize_window(
            &ewmh_, screenNumber_, window, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, flags,
            static_cast<std::uint32_t>(frame.x), static_cast<std::uint32_t>(frame.y),
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    } else {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(static_cast<std::int32_t>(frame.x)),
                                        static_cast<std::uint32_t>(static_cast<std::int32_t>(frame.y)),
                                        static_cast<std::uint32_t>(frame.width),
                                        static_cast<std::uint32_t>(frame.height)};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    xcb_flush(connection_);
    topLevels_.reset();
    ++generation_;
    return true;
}

std::uint16_t X11WindowServer::grabMask(unsigned modifiers) const {
    std::uint16_t mask = 0;
    if ((modifiers & KeyModifier::shift) != 0)
        mask |= XCB_MOD_MASK_SHIFT;
    if ((modifiers & KeyModifier::control) != 0)
        mask |= XCB_MOD_MASK_CONTROL;
    if ((modifiers & KeyModifier::option) != 0)
        mask |= XCB_MOD_MASK_1;
    if ((modifiers & KeyModifier::command) != 0)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

std::vector<std::uint16_t> X11WindowServer::ignoredModifierVariants() const {
    // A grab matches one exact modifier state, so Caps Lock and Num Lock each need their own.
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_ != 0) {
        variants.push_back(numLockMask_);
        variants.push_back(static_cast<std::uint16_t>(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

void X11WindowServer::ungrab(const Grab& grab) {
    for (xcb_keycode_t keycode : grab.keycodes)
        for (std::uint16_t variant : ignoredModifierVariants())
            xcb_ungrab_key(connection_, keycode, screen_->root,
                           static_cast<std::uint16_t>(grab.mask | variant));
    xcb_flush(connection_);
}

HotKeyStatus X11WindowServer::registerHotKey(std::uint32_t id, const KeyCombination& combination) {
    scheduleEventDrain();
    if (grabs_.contains(id))
        return HotKeyStatus::invalid;
    // X11 lets one client grab a combination twice without complaint; the platform's hot keys
    // are exclusive, so a second registration of ours is taken too.
    for (const auto& [other, grab] : grabs_)
        if (grab.combination == combination)
            return HotKeyStatus::taken;

    Grab grab{combination, {}, grabMask(combination.modifiers)};
    if (Reply<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(keySymbols_, combination.keysym)}) {
        for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code)
            grab.keycodes.push_back(*code);
    }
    if (grab.keycodes.empty())
        return HotKeyStatus::invalid;

    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : grab.keycodes)
        for (std::uint16_t variant : ignoredModifierVariants())
            cookies.push_back(xcb_grab_key_checked(connection_, 1, screen_->root,
                                                   static_cast<std::uint16_t>(grab.mask | variant), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    HotKeyStatus status = HotKeyStatus::registered;
    for (const auto& cookie : cookies) {
        if (Reply<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) {
            if (error->error_code == badAccess)
                status = HotKeyStatus::taken;
            else if (status == HotKeyStatus::registered)
                status = HotKeyStatus::invalid;
        }
    }
    if (status != HotKeyStatus::registered) {
        // Ungrabbing removes only our own grabs, so the other client's stay untouched.
        ungrab(grab);
        return status;
    }
    grabs_.emplace(id, std::move(grab));
    return status;
}

void X11WindowServer::unregisterHotKey(std::uint32_t id) {
    const auto found = grabs_.find(id);
    if (found == grabs_.end())
        return;
    ungrab(found->second);
    grabs_.erase(found);
}

} // namespace platform
