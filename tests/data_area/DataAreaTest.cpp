// Every folder of the data area refuses a link, or another user's folder, in its place: the
// operation that would create, clear or write in it fails with an error naming the folder, and
// what lies in the folder stays as it was.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/capture/RecordingFiles.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SampleMedia.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/DataArea.h"
#include "platform/tasks/Clock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::DataFolder;

namespace {

// What an operation that writes in the folder left to say: the refusal's text, or nothing.
using Attempt = std::function<std::string(const fs::path& home)>;

std::string refusalOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

struct Row {
    const char* name;
    DataFolder folder;
    Attempt attempt;
    // Whether the attempt reports its refusal by naming the folder; otherwise it only keeps away.
    bool names = true;
};

SimulatorApp simulatorApp() {
    SimulatorApp app;
    app.id = "com.example.notes";
    app.name = "Notes";
    return app;
}

std::vector<Row> rows() {
    return {
        {"the agent socket's folder", DataFolder::area,
         [](const fs::path&) {
             testsupport::ensureApplication();
             tasks::ManualClock clock;
             tasks::ScopedClock scoped{clock};
             ToolRegistry tools;
             MCPServer server(tools);
             testing::internal::CaptureStderr();
             server.start();
             testing::internal::GetCapturedStderr();
             EXPECT_FALSE(server.isListening());
             auto problem = server.problem().get();
             server.stop();
             return problem;
         }},
        {"snapshots", DataFolder::snapshots,
         [](const fs::path& home) {
             SimulatorInstall install;
             install.udid = "00000000-0000-0000-0000-000000000000";
             install.deviceName = "iPhone";
             install.dataContainer = home / "container";
             fs::create_directories(*install.dataContainer / "Documents");
             return refusalOf([&] { SnapshotStore::save("Before", simulatorApp(), install); });
         }},
        {"the journals of saves and restores", DataFolder::restores,
         [](const fs::path& home) {
             SimulatorInstall install;
             install.udid = "00000000-0000-0000-0000-000000000000";
             install.deviceName = "iPhone";
             install.dataContainer = home / "container";
             fs::create_directories(*install.dataContainer / "Documents");
             return refusalOf([&] { SnapshotStore::save("Before", simulatorApp(), install); });
         }},
        {"device snapshots", DataFolder::deviceSnapshots,
         [](const fs::path&) {
             const DeviceApp app{.id = "com.example.notes", .name = "Notes"};
             const PhysicalDevice device{.id = "no-such-device", .name = "Phone"};
             return refusalOf([&] { DeviceSnapshotStore::save("Before", app, device); });
         }},
        {"sample media", DataFolder::sampleMedia,
         [](const fs::path&) { return refusalOf([] { SampleMedia::prepare(); }); }},
        // The recorder keeps the movie where it is and says so in its own words.
        {"unsaved recordings", DataFolder::unsavedRecordings,
         [](const fs::path& home) {
             const auto movie = home / "Recording.mov";
             testsupport::writeText(movie, "movie");
             EXPECT_EQ(RecordingFiles::keepUnsaved(movie, "Recording", ".mov"), movie)
                 << "the movie stays where it was";
             EXPECT_TRUE(fs::exists(movie));
             return std::string();
         },
         false},
    };
}

// The folder `at` is in place of the data folder: a link to a folder of ours, or a folder of
// another user.
enum class Stand { linkToOurs, othersFolder };

} // namespace

TEST(DataArea, EveryFolderRefusesALinkOrAnotherUsersFolderAndTouchesNothingInIt) {
    // Every folder of the data area has its row.
    std::set<DataFolder> covered;
    for (const auto& row : rows())
        covered.insert(row.folder);
    EXPECT_EQ(covered,
              std::set<DataFolder>(platform::allDataFolders().begin(), platform::allDataFolders().end()));

    std::vector<Stand> stands{Stand::linkToOurs};
    if (::geteuid() == 0)
        stands.push_back(Stand::othersFolder);
    else
        std::printf("Not root: another user's folder can't be made, so only links are tried.\n");
    for (const auto stand : stands) {
        for (const auto& row : rows()) {
            SCOPED_TRACE(std::string(row.name) + (stand == Stand::linkToOurs ? ", a link to a folder of ours"
                                                                             : ", another user's folder"));
            testsupport::TemporaryHome home;
            const auto folder = platform::dataFolderPath(row.folder);
            fs::create_directories(folder.parent_path());
            fs::path holder = folder;
            if (stand == Stand::linkToOurs) {
                holder = home.path() / "elsewhere";
                fs::create_directories(holder);
                fs::create_directory_symlink(holder, folder);
            } else {
                fs::create_directories(folder);
            }
            testsupport::writeText(holder / "marker", "ours");
            if (stand == Stand::othersFolder) {
                ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chown((holder / "marker").c_str(), 65534, 65534), 0);
            }

            const auto said = row.attempt(home.path());

            if (row.names) {
                EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
                EXPECT_NE(said.find(stand == Stand::linkToOurs ? "is a link" : "another user"),
                          std::string::npos)
                    << said;
            }
            std::vector<std::string> inside;
            for (const auto& entry : fs::directory_iterator(holder))
                inside.push_back(entry.path().filename().string());
            EXPECT_EQ(inside, std::vector<std::string>{"marker"});
            EXPECT_EQ(testsupport::readText(holder / "marker"), "ours");
            if (stand == Stand::linkToOurs) {
                EXPECT_TRUE(fs::is_symlink(folder)) << "the link stays";
            }
        }
    }
}
