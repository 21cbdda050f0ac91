// The screen and app tools against the xcrun stand-in: app rows and details, screenshots of a
// simulator and of a connected device (framed or not, scaled to the clamped size), and the
// scaling rule itself.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/MCPScreenTools.h"
#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "tests/agents/AgentWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace standin = testsupport::standin;
using nlohmann::json;

const std::string notes = "com.example.notes";

// The scaling test only depends on the dimensions, so one flat colour is encoded in memory.
QByteArray png(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

class MCPScreenToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    // The order matters: the simulators and the app have to exist before the scan that makes them
    // known to the tools. Notes goes on the phone only, which leaves the iPad for the empty list
    // and the "isn’t installed" answer.
    void SetUp() override {
        phone = standin::bootedSimulator("iPhone 16");
        // The first argument is the name that the tools are addressed with, the second the device
        // type.
        pad = standin::bootedSimulator("iPad", "iPad Air 11-inch (M2)");
        standin::installApp(phone, {.bundleIdentifier = notes,
                                    .name = "Notes",
                                    .displayName = "Notes",
                                    .appGroups = {"group.example.shared"}});
        ASSERT_TRUE(scanSimulators());
        registry_ = std::make_unique<ToolRegistry>();
        MCPTools::registerScreenTools(*registry_, context);
    }

    // A refusal does not throw here: the registry's task ends with a result whose isError is set,
    // so callers look at that flag.
    MCPToolResult call(const std::string& tool, json arguments) {
        auto task = registry_->call(tool, std::move(arguments));
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        return task.result();
    }
    // A screenshot result holds the base64 picture in its first item and the sentence about it in
    // the second.
    static QImage image(const MCPToolResult& result) {
        const auto data =
            QByteArray::fromBase64(QByteArray::fromStdString(result.content[0]["data"].get<std::string>()));
        return QImage::fromData(data, "PNG");
    }

    std::string phone, pad;
    std::unique_ptr<ToolRegistry> registry_;
};

TEST_F(MCPScreenToolsTest, ListAppsAndAppInfoDescribeTheSimulatorsApps) {
    const auto listed = call("list_apps", {{"device", "iPhone 16"}});
    ASSERT_FALSE(listed.isError);
    // The text item is itself a JSON document, so it is parsed and compared by value, not by
    // spelling or key order. The extra braces around the app row make it an array holding one
    // object.
    EXPECT_EQ(json::parse(listed.content[0]["text"].get<std::string>()),
              (json{{"device", "iPhone 16"},
                    {"apps",
                     {{{"bundle_id", notes},
                       {"name", "Notes"},
                       {"version", "1.0 (1)"},
                       {"network", "unlimited"}}}}}));
    // A running simulator without apps gives an empty array and no error.
    EXPECT_EQ(json::parse(call("list_apps", {{"device", "iPad"}}).content[0]["text"].get<std::string>()),
              (json{{"apps", json::array()}, {"device", "iPad"}}));

    const auto info = call("app_info", {{"bundle_id", notes}, {"device", "iPhone 16"}});
    ASSERT_FALSE(info.isError) << info.content;
    const auto details = json::parse(info.content[0]["text"].get<std::string>());
    EXPECT_EQ(details["device"], "iPhone 16");
    EXPECT_EQ(details["team_id"], "");
    EXPECT_EQ(details["app_groups"], json::array({"group.example.shared"}));
    // Only folders that exist are listed, each as {title: path}.
    ASSERT_FALSE(details["data_folders"].empty());
    for (const auto& folder : details["data_folders"])
        EXPECT_TRUE(fs::exists(folder.begin().value().get<std::string>())) << folder;

    // Two different refusals: Notes is known from the phone, so the answer can use its name, while
    // an identifier found nowhere is quoted back with a pointer to list_apps.
    const auto elsewhere = call("app_info", {{"bundle_id", notes}, {"device", "iPad"}});
    EXPECT_TRUE(elsewhere.isError);
    EXPECT_EQ(elsewhere.content[0]["text"], "Notes isn’t installed on iPad.");
    const auto unknown = call("app_info", {{"bundle_id", "com.example.none"}, {"device", "iPhone 16"}});
    EXPECT_EQ(unknown.content[0]["text"],
              "No app with bundle ID com.example.none is installed on a running simulator. See list_apps.");
}

TEST_F(MCPScreenToolsTest, ScreenshotsAreClampedAndSayWhetherTheyAreFramed) {
    // The screen is 1179×2556. A max_size of 100 is raised to 200, giving 1179 × 200 / 2556 =
    // 92.2, so 92 wide. The value true is not a number and falls back to 1200, giving 553.5 and so
    // 554. At 500 the width is 230.7, so 231; the framed picture has other proportions and comes
    // out 246 wide. A frame of "yes" is not a boolean and counts as unframed.
    struct Row {
        json arguments;
        int longerSide;
        std::string text;
    } rows[] = {
        {{{"max_size", 100}}, 200, "iPhone 16, 92×200 pixels."},
        {{{"max_size", true}}, 1200, "iPhone 16, 554×1200 pixels."},
        {{{"max_size", 10000}}, 2556, "iPhone 16, 1179×2556 pixels."}, // never scaled up
        {{{"max_size", 500}, {"frame", true}}, 500, "iPhone 16, 246×500 pixels with device frame."},
        {{{"max_size", 500}, {"frame", "yes"}}, 500, "iPhone 16, 231×500 pixels."},
    };
    for (auto& row : rows) {
        row.arguments["device"] = "iPhone 16";
        // The log is emptied for each row so that the count below belongs to one screenshot.
        standin::clearCalls();
        const auto result = call("take_screenshot", row.arguments);
        ASSERT_FALSE(result.isError) << row.arguments;
        // The device type is looked up once: the capture carries what the screen-off check needs.
        const auto calls = standin::callArguments();
        // Only the first three words are matched, so further arguments to the listing do not
        // matter; the size test guards the indexing.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const auto& words) {
                                    return words.size() >= 3 && words[0] == "simctl" && words[1] == "list" &&
                                           words[2] == "devices";
                                }),
                  1)
            << row.arguments;
        ASSERT_EQ(result.content.size(), 2u);
        EXPECT_EQ(result.content[0]["mimeType"], "image/png");
        // The picture is decoded and measured as well, because the sentence alone would not prove
        // that the pixels were scaled.
        const QImage picture = image(result);
        EXPECT_EQ(std::max(picture.width(), picture.height()), row.longerSide) << row.arguments;
        EXPECT_EQ(result.content[1], (json{{"type", "text"}, {"text", row.text}})) << row.arguments;
    }
    EXPECT_EQ(frontEnd.toasts.back(),
              (agentfixtures::RecordingFrontEnd::Toast{"Agent took a screenshot", "iPhone 16", "camera"}));
}

// Framed screenshots asked for at once are made at most two at a time (each holds the full-size
// screen, its frame and their pictures while it is made); the others wait their turn, and every
// one is answered.
TEST_F(MCPScreenToolsTest, FramedScreenshotsAskedAtOnceTakeTurns) {
    // The value is dropped: this call is made for its reset, so the later reading covers only the
    // five calls of this test.
    MCPTools::takeMostFramedAtOnce();
    std::vector<tasks::Task<MCPToolResult>> calls;
    // All five calls are started before the loop is spun, so more of them want a place than
    // framedAtOnce allows.
    for (int i = 0; i < 5; ++i)
        calls.push_back(registry_->call("take_screenshot",
                                        {{"device", "iPhone 16"}, {"frame", true}, {"max_size", 500}}));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call.isDone(); });
        },
        120s));
    for (const auto& call : calls) {
        ASSERT_FALSE(call.result().isError) << call.result().content;
        EXPECT_EQ(call.result().content[1]["text"], "iPhone 16, 246×500 pixels with device frame.");
    }
    const int most = MCPTools::takeMostFramedAtOnce();
    // The lower bound shows that the counter moved at all; a counter stuck at 0 would satisfy the
    // upper bound too.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, MCPTools::framedAtOnce);
}

TEST_F(MCPScreenToolsTest, ConnectedDeviceScreenshotsAskAndLeaveNoTemporaryFile) {
    // With "allow" stored no question comes up, which is why no alert answer is queued in this
    // test.
    platform::Defaults::shared().set("mcp.devices", "allow");
    standin::attachDevice("Pocket", {"--product-type", "iPhone17,3"});
    listConnectedDevices();
    const auto result = call("take_screenshot", {{"device", "Pocket"}, {"frame", true}, {"max_size", 3000}});
    ASSERT_FALSE(result.isError) << result.content;
    // rfind with position 0 tests for a prefix, so the sentence must start with the device name
    // while the size stays open.
    EXPECT_EQ(result.content[1]["text"].get<std::string>().rfind("Pocket, ", 0), 0u);
    for (const auto& entry : fs::directory_iterator(platform::userTemporaryDirectory()))
        EXPECT_EQ(entry.path().filename().string().rfind("mcp-", 0), std::string::npos) << entry.path();

    // Locking the device makes the next capture fail, to reach the error path.
    standin::check({"devicectl", "standin", "lock", "--device", "Pocket"});
    const auto locked = call("take_screenshot", {{"device", "Pocket"}});
    EXPECT_TRUE(locked.isError);
    EXPECT_EQ(locked.content[0]["text"],
              "Couldn’t capture Pocket. Is its screen on and the device unlocked?");
    // The same search as after the successful capture: the failing path has to remove its
    // temporary file as well.
    for (const auto& entry : fs::directory_iterator(platform::userTemporaryDirectory()))
        EXPECT_EQ(entry.path().filename().string().rfind("mcp-", 0), std::string::npos) << entry.path();

    platform::Defaults::shared().set("mcp.devices", "off");
    EXPECT_TRUE(call("take_screenshot", {{"device", "Pocket"}}).isError);
}

TEST(ScaledPNG, ScalesDownToTheLongerSideRoundingHalvesAway) {
    testsupport::ensureApplication();
    const auto tall = png({1170, 2532});
    const auto scaled = MCPTools::scaledPNG(tall, 1200);
    ASSERT_TRUE(scaled);
    // 1170 × 1200 / 2532 is 554.502, which rounds to 555; cutting off the fraction would give 554.
    EXPECT_EQ(QImage::fromData(*scaled, "PNG").size(), QSize(555, 1200));
    const auto same = png({1179, 2556});
    // The longer side, 2556, is already below 3000, so the input bytes come back without being
    // encoded again.
    EXPECT_EQ(MCPTools::scaledPNG(same, 3000), same); // unchanged bytes
    // Bytes that do not decode as a picture give an empty optional.
    EXPECT_FALSE(MCPTools::scaledPNG("not a picture", 1200));
}

} // namespace
