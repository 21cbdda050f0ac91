#include "app/menu/MenuModel.h"

#include <sstream>

const char* tileColorName(TileColor color) {
    switch (color) {
    case TileColor::blue:
        return "blue";
    case TileColor::gray:
        return "gray";
    case TileColor::green:
        return "green";
    case TileColor::red:
        return "red";
    case TileColor::orange:
        return "orange";
    case TileColor::indigo:
        return "indigo";
    case TileColor::teal:
        return "teal";
    case TileColor::purple:
        return "purple";
    case TileColor::pink:
        return "pink";
    case TileColor::cyan:
        return "cyan";
    }
    return "gray";
}

void LazySubmenuFiller::menuNeedsUpdate(Menu& menu) {
    if (!build_)
        return;
    auto build = std::move(build_);
    build_ = nullptr;
    build(menu);
}

void MenuItem::fire() const {
    if (!enabled || !handler)
        return;
    // A handler that asks a question lets the event loop run, which may rebuild the menu and
    // destroy this item with its handler: it runs from a copy that lives until it returns.
    const auto run = handler;
    run();
}

MenuItem& Menu::add(MenuItem item) {
    items.push_back(std::move(item));
    return items.back();
}

void Menu::addSeparator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    add(std::move(item));
}

void Menu::addHeader(const std::string& text) {
    MenuItem item;
    item.kind = MenuItem::Kind::header;
    item.title = text;
    add(std::move(item));
}

void Menu::addInfo(const std::string& text, const std::string& symbol) {
    MenuItem item;
    item.kind = MenuItem::Kind::info;
    item.title = text;
    item.symbol = symbol;
    item.enabled = false;
    add(std::move(item));
}

MenuItem& Menu::addAction(const std::string& text, std::optional<std::string> symbol,
                          std::optional<TileColor> tile, std::optional<std::string> subtitle,
                          std::function<void()> handler) {
    MenuItem item;
    item.title = text;
    item.symbol = std::move(symbol);
    item.tile = tile;
    item.subtitle = std::move(subtitle);
    item.handler = std::move(handler);
    return add(std::move(item));
}

Menu& Menu::addSubmenu(const std::string& text, std::optional<std::string> symbol,
                       std::optional<TileColor> tile) {
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    item.title = text;
    item.symbol = std::move(symbol);
    item.tile = tile;
    item.submenu = std::make_shared<Menu>(text);
    return *add(std::move(item)).submenu;
}

void Menu::willOpen() {
    if (auto alive = filler.lock())
        alive->menuNeedsUpdate(*this);
}

MenuItem* Menu::find(const std::string& text) {
    for (auto& item : items) {
        if (item.title == text && item.kind != MenuItem::Kind::header)
            return &item;
        if (item.submenu)
            if (auto* found = item.submenu->find(text))
                return found;
    }
    return nullptr;
}

Menu* Menu::submenuNamed(const std::string& text) {
    for (auto& item : items)
        if (item.submenu && item.title == text)
            return item.submenu.get();
    return nullptr;
}

namespace {

// Line breaks of two-line rows show as "⏎" so that each item stays one line of the dump.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("⏎") : std::string(1, c);
    return out;
}

void writeImage(std::ostream& out, const MenuItem& item) {
    if (item.iconPath)
        out << "[app icon] ";
    else if (item.symbol && item.tile)
        out << "[" << *item.symbol << " on " << tileColorName(*item.tile) << "] ";
    else if (item.symbol)
        out << "[" << *item.symbol << "] ";
}

} // namespace

std::string dumpMenu(const Menu& menu, int indent) {
    std::ostringstream out;
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (const auto& item : menu.items) {
        out << pad;
        switch (item.kind) {
        case MenuItem::Kind::separator:
            out << "---\n";
            continue;
        case MenuItem::Kind::header:
            out << "## " << item.title << "\n";
            continue;
        case MenuItem::Kind::info:
            out << "(i) ";
            writeImage(out, item);
            out << oneLine(item.title) << "\n";
            continue;
        case MenuItem::Kind::view:
            out << "<row> " << item.title;
            break;
        case MenuItem::Kind::submenu:
            out << "> ";
            [[fallthrough]];
        case MenuItem::Kind::action:
            if (item.checked)
                out << "✓ ";
            if (item.indentation > 0)
                out << "⇥ ";
            writeImage(out, item);
            out << item.title;
            break;
        }
        if (item.subtitle)
            out << " — " << *item.subtitle;
        if (!item.keyEquivalent.empty())
            out << " {" << item.keyEquivalent << "}";
        if (item.count)
            out << " (" << *item.count << ")";
        if (!item.enabled)
            out << " [disabled]";
        if (item.toolTip)
            out << " «" << *item.toolTip << "»";
        if (item.submenu && item.submenu->filler.lock() && !item.submenu->filler.lock()->hasRun() &&
            item.submenu->items.empty())
            out << " (lazy)";
        out << "\n";
        if (item.submenu)
            out << dumpMenu(*item.submenu, indent + 2);
    }
    return out.str();
}
