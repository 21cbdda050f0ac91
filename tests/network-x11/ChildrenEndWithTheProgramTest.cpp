// The children the application starts end with it, however it ends: a program that shows the setup
// guide (its `gsettings monitor`), runs a tool (through the process runner) and asks the proxy
// question is killed with SIGKILL, and each of the three ends.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/ProcessRunner.h"
#include "app/network/SetupGuide.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/system/Environment.h"
#include "platform/tasks/MainThread.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* helperFolder = "TDW_CHILDREN_TEST_FOLDER";

tasks::Task<ProxyController::SetupStatus> nothingAllowed() {
    co_return ProxyController::SetupStatus{};
}

// Gone, or a zombie that nobody reaps.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    const auto stat = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The first number in the file, once it holds one.
pid_t numberIn(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

} // namespace

// The program the test kills: run only as the child of the test below, in the folder it names.
TEST(ChildrenEndWithTheProgram, DISABLED_Program) {
    const auto folderName = platform::environmentValue(helperFolder);
    ASSERT_TRUE(folderName);
    const fs::path folder = *folderName;
    testsupport::ensureApplication();
    // The guide's window watches the desktop's motion setting with `gsettings monitor`.
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::tour);
    SetupGuideWidget widget(guide);
    widget.show();
    // A tool that runs long, through the process runner, from background work.
    tasks::runOnPool([tool = (folder / "bin" / "long-tool").string()] { runProcess(tool, {}); });
    // The proxy question, asked from a thread that waits on it as a save does.
    netsetup::standin::update([](nlohmann::json& all) { all["proxyQuestion"] = true; });
    std::thread([folder] {
        if (const auto question = netsetup::standin::askProxyQuestion())
            std::ofstream(folder / "question") << question->pid() << "\n";
        ::pause();
    }).detach();
    std::ofstream(folder / "started").flush();
    testsupport::spinUntil([] { return false; }, 24h);
}

TEST(ChildrenEndWithTheProgram, AKilledProgramLeavesNoChildRunning) {
    ASSERT_TRUE(platform::environmentValue("DISPLAY")) << "runs under scripts/with-xserver";
    testsupport::TemporaryHome home;
    const auto bin = home.path() / "bin";
    fs::create_directories(bin);
    // Stand-ins that say who they are and then run until killed (`sleep`, which, unlike `tail -f`,
    // does not end when the reader of its output goes).
    testsupport::writeText(bin / "gsettings", "#!/bin/sh\n"
                                              "case \"$1\" in\n"
                                              "monitor) echo $$ > '" +
                                                  (home.path() / "monitor").string() +
                                                  "'; exec sleep 100000 ;;\n"
                                                  "get) echo true ;;\n"
                                                  "esac\n");
    testsupport::writeText(bin / "long-tool", "#!/bin/sh\necho $$ > '" + (home.path() / "tool").string() +
                                                  "'\nexec sleep 100000\n");
    for (const auto* name : {"gsettings", "long-tool"})
        fs::permissions(bin / name, fs::perms::owner_all);

    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(helperFolder, QString::fromStdString(home.path().string()));
    environment.insert("PATH", QString::fromStdString(bin.string()) + ":" + environment.value("PATH"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(
        QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildrenEndWithTheProgram.DISABLED_Program"});
    ASSERT_TRUE(program.waitForStarted(60000));
    std::map<std::string, pid_t> children;
    const bool allStarted = testsupport::spinUntil(
        [&] {
            for (const auto* name : {"monitor", "tool", "question"})
                if (const pid_t pid = numberIn(home.path() / name); pid > 0)
                    children[name] = pid;
            return children.size() == 3 && fs::exists(home.path() / "started");
        },
        120s);
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    program.waitForFinished(60000);
    ASSERT_TRUE(allStarted) << "the program started " << children.size() << " of its three children";
    for (const auto& [name, pid] : children) {
        EXPECT_TRUE(testsupport::spinUntil([pid = pid] { return ended(pid); }, 30s))
            << "the " << name << " outlives the program";
        ::kill(pid, SIGKILL);
    }
}
