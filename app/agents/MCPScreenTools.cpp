#include "app/agents/MCPScreenTools.h"

#include <atomic>
#include <cmath>
#include <coroutine>
#include <deque>

#include <QBuffer>
#include <QImage>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPNetworkTools.h"
#include "app/agents/MCPSafety.h"
#include "app/capture/DeviceFrame.h"
#include "app/capture/Screenshots.h"
#include "app/commands/AppDataLocation.h"
#include "app/commands/AppDetails.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "platform/system/Home.h"
#include "platform/system/WorkerThreads.h"
#include "platform/tasks/MainThread.h"

namespace MCPTools {

namespace {

const SimulatorInstall* installOn(const SimulatorApp& app, const std::string& udid) {
    for (std::size_t i = 0; i < app.devices.size() && i < app.installs.size(); ++i)
        if (app.devices[i] == udid)
            return &app.installs[i];
    return nullptr;
}

// "max_size": 1200 unless a number (not a Boolean), then clamped to 200 ... 3000.
double maxSide(const Arguments& arguments) {
    const auto found = arguments.find("max_size");
    if (found == arguments.end() || !found->is_number())
        return 1200;
    return std::clamp(found->get<double>(), 200.0, 3000.0);
}

} // namespace

nlohmann::json appRow(const SimulatorApp& app) {
    return {{"bundle_id", app.id},
            {"name", app.name},
            {"version", app.version.value_or("")},
            {"network", networkProfileID(app)}};
}

tasks::Task<MCPToolResult> listApps(AgentContext& context, Arguments arguments) {
    co_await context.simulators.refresh();
    const auto simulator = co_await resolveSimulator(context, arguments);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& app : context.simulators.apps())
        if (std::find(app.devices.begin(), app.devices.end(), simulator.udid) != app.devices.end())
            rows.push_back(appRow(app));
    co_return MCP::textResult(jsonText({{"device", simulator.name}, {"apps", rows}}));
}

tasks::Task<MCPToolResult> appInfo(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    const auto* found = installOn(app, simulator.udid);
    if (found == nullptr)
        throw MCPToolError(app.name + " isn’t installed on " + simulator.name + ".");
    const SimulatorInstall install = *found;
    const auto details = co_await tasks::background([install] { return AppDetails::load(install); });
    nlohmann::json entitlements = nlohmann::json::array();
    for (const auto& entitlement : details.entitlements)
        entitlements.push_back(
            {{"key", entitlement.key}, {"name", entitlement.name}, {"values", entitlement.values}});
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& location : AppDataLocation::locations(install, app.id)) {
        std::error_code error;
        if (location.url && std::filesystem::exists(*location.url, error))
            folders.push_back({{location.title, location.url->string()}});
    }
    co_return MCP::textResult(jsonText({{"bundle_id", app.id},
                                        {"name", app.name},
                                        {"version", app.version.value_or("")},
                                        {"device", simulator.name},
                                        {"team_id", details.teamID.value_or("")},
                                        {"app_groups", details.appGroups},
                                        {"keychain_groups", details.keychainGroups},
                                        {"entitlements", entitlements},
                                        {"data_folders", folders}}));
}

namespace {

std::atomic<int> framingNow{0};
std::atomic<int> framingMost{0};

// Counts a framed screenshot being made, for the whole of its background work.
struct FramingCount {
    FramingCount() {
        const int now = ++framingNow;
        for (int most = framingMost.load(); now > most && !framingMost.compare_exchange_weak(most, now);) {
        }
    }
    ~FramingCount() { --framingNow; }
    FramingCount(const FramingCount&) = delete;
    FramingCount& operator=(const FramingCount&) = delete;
};

// Turns of the framed screenshots, taken and given back on the main thread: at most framedAtOnce
// are out, and those who wait are resumed in the order they came. A waiting task is never
// destroyed from outside (cancellation is cooperative), so the handles stay valid.
class FramingTurns {
public:
    static FramingTurns& shared() {
        static auto* turns = new FramingTurns; // never destroyed: a waiting task may outlive statics
        return *turns;
    }
    auto take() {
        struct Awaiter {
            FramingTurns& turns;
            bool await_ready() const {
                if (turns.free_ == 0)
                    return false;
                --turns.free_;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) { turns.waiting_.push_back(waiter); }
            void await_resume() const {}
        };
        return Awaiter{*this};
    }
    // Hands the turn to the first waiting task (resumed from the event loop), or frees it.
    void giveBack() {
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        const auto next = waiting_.front();
        waiting_.pop_front();
        tasks::postToMain([next] { next.resume(); });
    }

private:
    int free_ = framedAtOnce;
    std::deque<std::coroutine_handle<>> waiting_;
};

// A turn held for the life of a scope, given back however the scope ends.
struct FramingTurn {
    ~FramingTurn() { FramingTurns::shared().giveBack(); }
};

// `image` scaled down so that its longer side is `maxSide` (halves rounded away from zero), or
// nothing when it is no longer than that.
std::optional<QImage> scaledDown(const QImage& image, double maxSide) {
    const double scale = maxSide / std::max(image.width(), image.height());
    if (scale >= 1)
        return std::nullopt;
    const int width = static_cast<int>(std::lround(image.width() * scale));
    const int height = static_cast<int>(std::lround(image.height() * scale));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(std::max(1, width), std::max(1, height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// `image` as scaledPNG() answers it, encoded once, with its size.
std::optional<std::pair<QByteArray, QSize>> scaledImagePNG(const QImage& image, double maxSide) {
    const auto scaled = scaledDown(image, maxSide);
    const QImage& shown = scaled ? *scaled : image;
    if (shown.isNull())
        return std::nullopt;
    auto png = DeviceFrame::encodePNG(shown);
    if (!png)
        return std::nullopt;
    return std::pair(std::move(*png), shown.size());
}

} // namespace

int takeMostFramedAtOnce() {
    return framingMost.exchange(framingNow.load());
}

std::optional<QByteArray> scaledPNG(const QByteArray& data, double maxSide) {
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    const auto scaled = scaledDown(image, maxSide);
    if (!scaled)
        return data;
    if (scaled->isNull())
        return std::nullopt;
    return DeviceFrame::encodePNG(*scaled);
}

std::optional<CapturedPNG> capturePNG(const Target& target, bool frame, double maxSide) {
    std::optional<Screenshots::Capture> capture;
    if (!target.isSimulator()) {
        const auto& device = std::get<PhysicalDevice>(target.device);
        const platform::TemporaryItem file("mcp-", ".png");
        if (PhysicalDeviceTools::screenshot(device.id, file.path())) {
            QImage bitmap(QString::fromStdString(file.path().string()));
            if (!bitmap.isNull()) {
                std::optional<DeviceScreen> screen;
                if (const auto bundle = DeviceScreen::deviceTypeBundle(std::nullopt, device.productType))
                    if (const auto screens = DeviceScreen::screens(*bundle); !screens.empty())
                        screen = screens.front();
                capture = Screenshots::Capture{std::move(bitmap), std::move(screen)};
            }
        }
    } else {
        // The capture says how many displays the device type has and whether the picture is
        // blank: a device with a second display whose picture is blank has its screen off.
        capture = Screenshots::capture(target.identifier(), platform::userTemporaryDirectory());
        if (capture && capture->screenCount >= 2 && capture->blank)
            return std::nullopt;
    }
    if (!capture)
        return std::nullopt;
    // The picture is scaled and encoded once, as it is: never encoded to be read back.
    if (frame && capture->screen)
        if (const auto framed = DeviceFrame::framedImage(capture->bitmap, *capture->screen))
            if (auto scaled = scaledImagePNG(*framed, maxSide))
                return CapturedPNG{std::move(scaled->first), true, scaled->second};
    auto scaled = scaledImagePNG(capture->bitmap, maxSide);
    if (!scaled)
        return std::nullopt;
    return CapturedPNG{std::move(scaled->first), false, scaled->second};
}

tasks::Task<MCPToolResult> takeScreenshot(AgentContext& context, Arguments arguments) {
    const auto target = co_await resolveTarget(context, arguments);
    co_await confirmIfConnectedDevice(context.frontEnd, target, "see the screen of");
    const auto frameArgument = arguments.find("frame");
    const bool frame =
        frameArgument != arguments.end() && frameArgument->is_boolean() && frameArgument->get<bool>();
    const double side = maxSide(arguments);
    // The image is captured, framed, scaled, measured and written into the reply's content in
    // the background, at the workers' lower priority: a framed tablet screen is megabytes of PNG
    // and base64 that the main thread never touches, and framing takes every core for a moment
    // while the main thread keeps answering.
    struct Encoded {
        nlohmann::json content;
        std::string text; // the content as JSON text; empty when it cannot be written
    };
    // A framed screenshot waits for its turn: several made at once would hold several tablet
    // frames at full size.
    std::optional<FramingTurn> turn;
    if (frame) {
        co_await FramingTurns::shared().take();
        turn.emplace();
    }
    auto encoded = co_await tasks::background([target, frame, side]() -> std::optional<Encoded> {
        return platform::runAtWorkerPriority([&]() -> std::optional<Encoded> {
            std::optional<FramingCount> counted;
            if (frame)
                counted.emplace();
            auto captured = capturePNG(target, frame, side);
            if (!captured || captured->size.isEmpty())
                return std::nullopt;
            // "with device frame" only when a frame was drawn: a device without frame art gives
            // the plain screen, and the text says what the image shows.
            const auto size = captured->size;
            const std::string text = target.name() + ", " + std::to_string(size.width()) + "\u00d7" +
                                     std::to_string(size.height()) + " pixels" +
                                     (captured->framed ? " with device frame" : "") + ".";
            Encoded result;
            result.content = nlohmann::json::array();
            result.content.push_back({{"type", "image"},
                                      {"data", captured->png.toBase64().toStdString()},
                                      {"mimeType", "image/png"}});
            captured.reset();
            result.content.push_back({{"type", "text"}, {"text", text}});
            try {
                result.text = result.content.dump();
            } catch (const nlohmann::json::exception&) {
                // Written on the main thread instead, which answers the failure.
            }
            return result;
        });
    });
    if (!encoded)
        throw MCPToolError("Couldn’t capture " + target.name() + ". Is its screen on" +
                           (target.isSimulator() ? "" : " and the device unlocked") + "?");
    context.frontEnd.showToast("Agent took a screenshot", target.name(), "camera", false);
    MCPToolResult result;
    result.content = std::move(encoded->content);
    result.encodedContent = std::move(encoded->text);
    co_return result;
}

void registerScreenTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("list_apps",
                 [&context](Arguments arguments) { return listApps(context, std::move(arguments)); });
    registry.add("app_info",
                 [&context](Arguments arguments) { return appInfo(context, std::move(arguments)); });
    registry.add("take_screenshot",
                 [&context](Arguments arguments) { return takeScreenshot(context, std::move(arguments)); });
}

} // namespace MCPTools
