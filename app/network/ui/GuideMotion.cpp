/*
 * Supplies the time, the reduced-motion answer and the easing values behind the guide's moving
 * controls and pictures. The desktop's setting reaches one process-wide flag by two paths: a
 * single read on the task pool, and the lines of a monitor child that runs until it is stopped. A
 * counter of the monitor's reports settles which path wins when both are under way. A test's
 * override is kept apart from that flag and goes before it. The motion values further down depend
 * on nothing but their arguments, so the same number of seconds gives the same look.
 */
#include "app/network/ui/GuideMotion.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "app/commands/ProcessRunner.h"
#include "app/network/Illustrations.h"
#include "platform/locale/LocaleDates.h"
#include "platform/system/ChildProcess.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

namespace guidemotion {

namespace {
// -1: no override; 0 or 1: the test's choice.
std::atomic<int> overridden{-1};
std::atomic<bool> desktopReduces{false};
// Raised by every report of the monitor, so that a read begun before a report never overwrites it.
std::atomic<unsigned> reports{0};

constexpr const char* schema = "org.gnome.desktop.interface";
constexpr const char* key = "enable-animations";
} // namespace

double now() {
    const auto since = tasks::Clock::shared().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

bool reduceMotion() {
    // Loaded once, so a change of the override from another thread cannot split this answer
    // between two choices.
    const int set = overridden.load();
    return set >= 0 ? set == 1 : desktopReduces.load();
}

void setReduceMotionOverride(std::optional<bool> reduce) {
    overridden = reduce ? (*reduce ? 1 : 0) : -1;
}

// The key says whether animations are on, the answer whether to reduce them, so the value flips:
// "true\n" is trimmed to "true" and gives false. Empty or other text gives nothing, and both
// callers then leave the flag as it was.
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

std::optional<bool> reduceMotionFromMonitorLine(const std::string& line) {
    const std::string prefix = std::string(key) + ": ";
    if (line.rfind(prefix, 0) != 0)
        return std::nullopt;
    return reduceMotionFromGSettings(line.substr(prefix.size()));
}

void refreshFromDesktop() {
    const auto tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return;
    // The pool outlives every view; the answer lands in a process-wide flag, so nothing the work
    // touches can go away under it.
    tasks::runOnPool([tool = tool.toStdString(), seen = reports.load()] {
        const auto output = runProcess(tool, {"get", schema, key});
        // A report counted since `seen` was taken is newer than this output, so the output is
        // dropped.
        if (!output || reports.load() != seen)
            return;
        if (const auto reduce = reduceMotionFromGSettings(*output))
            desktopReduces = *reduce;
    });
}

DesktopMotionWatch::DesktopMotionWatch(QObject* parent)
    : QObject(parent) {
    // The window that owns the watch may outlive the event loop: its child ends with the loop.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DesktopMotionWatch::stop);
}

DesktopMotionWatch::~DesktopMotionWatch() {
    stop();
}

void DesktopMotionWatch::start() {
    if (monitor_)
        return;
    const auto tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return;
    monitor_ = new QProcess(this);
    // Ends with the application, however it ends (started from the main thread, which lives as long).
    monitor_->setChildProcessModifier([parent = ::getpid()] { platform::endWithParent(parent); });
    monitor_->setStandardInputFile(QProcess::nullDevice());
    monitor_->setStandardErrorFile(QProcess::nullDevice());
    connect(monitor_, &QProcess::readyReadStandardOutput, this, &DesktopMotionWatch::readReports);
    // Read once the monitor listens, so that no change falls between the read and the watch.
    connect(monitor_, &QProcess::started, this, [] { refreshFromDesktop(); });
    monitor_->start(tool, {QStringLiteral("monitor"), QString::fromLatin1(schema), QString::fromLatin1(key)});
}

bool DesktopMotionWatch::isRunning() const {
    return monitor_ && monitor_->state() != QProcess::NotRunning;
}

void DesktopMotionWatch::stop() {
    if (!monitor_)
        return;
    // The member is cleared before the child is killed, so a second stop() returns at once and
    // start() can make a new monitor. Disconnecting first keeps the dying child's last output and
    // signals from reaching this object.
    auto* monitor = std::exchange(monitor_, nullptr);
    monitor->disconnect(this);
    if (monitor->state() != QProcess::NotRunning) {
        monitor->kill();
        monitor->waitForFinished(5000);
    }
    delete monitor;
    // Half a line from this child must not be joined to the first output of a later one.
    pending_.clear();
}

void DesktopMotionWatch::readReports() {
    if (!monitor_)
        return;
    pending_ += monitor_->readAllStandardOutput().toStdString();
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const auto line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (const auto reduce = reduceMotionFromMonitorLine(line)) {
            // Counted before the value is stored: a background read that finishes between the two
            // lines sees the new count and drops its older answer.
            ++reports;
            desktopReduces = *reduce;
        }
    }
    // A report is one short line: anything longer without a newline is not one.
    if (pending_.size() > 4096)
        pending_.clear();
}

double statusSpring(double since) {
    return std::clamp(illustration::spring(since, 0.4, 1.0), 0.0, 1.0);
}

bool statusSettled(double since) {
    return statusSpring(since) > 0.999;
}

Appearance statusMarkIn(double since) {
    const double p = statusSpring(since);
    // The floor applies to the scale alone: at the start the mark has scale 0.00001 and opacity 0.
    return {std::max(0.00001, p), p};
}

SymbolSwap symbolReplace(double since) {
    const double p = statusSpring(since);
    // At p = 0.4, `out` is 0.8 and `in` is (0.4 - 0.25) / 0.75 = 0.2, so both symbols stand at
    // scale 0.6 and opacity 0.2, the old one shrinking and the new one growing.
    const double out = std::clamp(p / 0.5, 0.0, 1.0);
    const double in = std::clamp((p - 0.25) / 0.75, 0.0, 1.0);
    return {{1 - 0.5 * out, 1 - out}, {0.5 + 0.5 * in, in}};
}

double enabledLevel(double from, double to, double since) {
    return from + (to - from) * illustration::easeOut(since / 0.2);
}

QString menuBarClock(std::chrono::system_clock::time_point when) {
    const icu::Locale locale(platform::timeLocaleName().c_str());
    const UDate date = static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString dayText, timeText;
    if (U_SUCCESS(status)) {
        // The letters name the wanted fields, not their order; the generator picks order and
        // punctuation for the locale. If ICU fails here, the day stays empty and the clock shows
        // the time alone after its two spaces.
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
