/*
 * Keeps the fixed table of quick-clean rows and passes the other calls on to Cleanup, with the
 * optional app turned into a pointer that is null when no app is given.
 */
#include "app/menu/QuickCleans.h"

namespace QuickCleans {

const std::vector<Row>& targets() {
    static const std::vector<Row> rows = {
        {Target::derivedData, "Clean DerivedData…", "hammer", true, false},
        {Target::packages, "Clean Swift Package Manager…", "shippingbox", true, false},
        {Target::documentation, "Clean Documentation Cache…", "book.closed", false, false},
        {Target::oldLogs, "Clean Old Logs…", "doc.text.magnifyingglass", false, false},
        {Target::everything, "Clean All and Restart Xcode…", "xmark.app", true, true},
    };
    return rows;
}

bool hasData(const std::optional<SimulatorApp>& app) {
    // Without an app this is true before Cleanup is asked, so `*app` is read only when it holds a
    // value.
    return !app || !Cleanup::projectFolders(*app).empty();
}

std::string subtitle(Target target, const std::optional<SimulatorApp>& app) {
    return Cleanup::subtitle(target, app ? &*app : nullptr);
}

void clean(Target target, const std::optional<SimulatorApp>& app) {
    Cleanup::shared().clean(target, app ? &*app : nullptr);
}

} // namespace QuickCleans
