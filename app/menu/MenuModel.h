#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// The status menu as plain data: a tree of items built without drawing, so that builders are
// tested by comparing text dumps and one renderer turns the tree into Qt menus. Main thread only.

// The system colours that tiles are drawn in.
enum class TileColor { blue, gray, green, red, orange, indigo, teal, purple, pink, cyan };
const char* tileColorName(TileColor color);

class Menu;

// Fills a submenu the first time it opens. The menu holds its filler weakly: whoever makes one
// keeps it (the status-menu controller keeps every filler until its next rebuild), so a filler
// that nobody kept never fills anything.
class LazySubmenuFiller {
public:
    explicit LazySubmenuFiller(std::function<void(Menu&)> build)
        : build_(std::move(build)) {}
    // Takes the build closure, clears it and runs it; does nothing once it has run.
    void menuNeedsUpdate(Menu& menu);
    bool hasRun() const { return !build_; }

private:
    std::function<void(Menu&)> build_;
};

struct MenuItem {
    enum class Kind { action, submenu, separator, header, info, view };
    Kind kind = Kind::action;
    std::string title;
    std::optional<std::string> subtitle;
    // A plain symbol, or a tile of `tile` carrying the symbol when a colour is given.
    std::optional<std::string> symbol;
    std::optional<TileColor> tile;
    // An app's own icon file instead of a symbol.
    std::optional<std::string> iconPath;
    bool enabled = true;
    bool checked = false;
    // Indentation level (0 or 1): a row that belongs to the row above it.
    int indentation = 0;
    std::string keyEquivalent; // as shown: "⌘Q", "⌃⌥⌘R"
    // The count badge's text (the `MenuCount` of the item), shown beside the title.
    std::optional<std::string> count;
    std::optional<std::string> toolTip;
    std::function<void()> handler; // actions: runs once per choice, on the main thread
    std::shared_ptr<Menu> submenu; // submenu items
    // Custom rows: makes the row's widget each time the menu is drawn; `title` names it in dumps.
    std::function<QWidget*()> makeView;

    // Runs the handler (what choosing the item does); nothing for a disabled item.
    void fire() const;
};

class Menu : public std::enable_shared_from_this<Menu> {
public:
    explicit Menu(std::string title = {})
        : title(std::move(title)) {}

    std::string title;
    std::vector<MenuItem> items;
    std::weak_ptr<LazySubmenuFiller> filler;
    // Set by whoever draws the menu: shows the item at this index again after it changed while the
    // menu is open (its check mark, enabled flag or texts), without disturbing the rest.
    std::function<void(std::size_t)> itemChanged;
    // Set by whoever draws the menu: draws it again after its items were replaced while it is
    // drawn (shown or not). Whoever replaces the items calls it before control returns to the
    // event loop, since the drawing refers to the items it was drawn from.
    std::function<void()> redraw;

    MenuItem& add(MenuItem item);
    void addSeparator();
    void addHeader(const std::string& title);
    // The disabled explanatory row.
    void addInfo(const std::string& text, const std::string& symbol);
    // An `ActionItem`: title, symbol (plain when `tile` is empty), subtitle and handler.
    MenuItem& addAction(const std::string& title, std::optional<std::string> symbol,
                        std::optional<TileColor> tile, std::optional<std::string> subtitle,
                        std::function<void()> handler);
    // A submenu item whose submenu (same title) is returned for filling.
    Menu& addSubmenu(const std::string& title, std::optional<std::string> symbol,
                     std::optional<TileColor> tile);

    // Called when the menu is about to show: runs the filler if one is still alive.
    void willOpen();

    // The first item with this title, searched through filled submenus too; null when none.
    MenuItem* find(const std::string& title);
    Menu* submenuNamed(const std::string& title);
};

// One line per item, nested submenus indented by two spaces; unfilled lazy submenus show
// "(lazy)". Used by the tests and to read the menu in a log.
std::string dumpMenu(const Menu& menu, int indent = 0);
