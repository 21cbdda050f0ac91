#include "app/network/ui/GuideMotion.h"

#include <atomic>
#include <memory>

#include <QStandardPaths>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "app/commands/ProcessRunner.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

namespace guidemotion {

namespace {
// -1: no override; 0 or 1: the test's choice.
std::atomic<int> overridden{-1};
std::atomic<bool> desktopReduces{false};
} // namespace

double now() {
    const auto since = tasks::Clock::shared().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

bool reduceMotion() {
    const int set = overridden.load();
    return set >= 0 ? set == 1 : desktopReduces.load();
}

void setReduceMotionOverride(std::optional<bool> reduce) {
    overridden = reduce ? (*reduce ? 1 : 0) : -1;
}

std::optional<bool> reduceMotionFromGSettings(const std::string& output) {
    auto text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text == "true")
        return false;
    if (text == "false")
        return true;
    return std::nullopt;
}

void refreshFromDesktop() {
    const auto tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return;
    // The pool outlives every view; the answer lands in a process-wide flag, so nothing the work
    // touches can go away under it.
    tasks::runOnPool([tool = tool.toStdString()] {
        const auto output = runProcess(tool, {"get", "org.gnome.desktop.interface", "enable-animations"});
        if (!output)
            return;
        if (const auto reduce = reduceMotionFromGSettings(*output))
            desktopReduces = *reduce;
    });
}

QString menuBarClock(std::chrono::system_clock::time_point when) {
    const auto locale = icu::Locale::getDefault();
    const UDate date = static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString dayText, timeText;
    if (U_SUCCESS(status)) {
        const auto pattern = generator->getBestPattern(icu::UnicodeString("EEEdMMM"), status);
        icu::SimpleDateFormat dayFormat(pattern, locale, status);
        if (U_SUCCESS(status))
            dayFormat.format(date, dayText);
    }
    std::unique_ptr<icu::DateFormat> timeFormat(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (timeFormat)
        timeFormat->format(date, timeText);
    const auto toQt = [](const icu::UnicodeString& s) {
        return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
    };
    return toQt(dayText) + QStringLiteral("  ") + toQt(timeText);
}

} // namespace guidemotion
