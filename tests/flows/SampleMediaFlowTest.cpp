#include <filesystem>

#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/flows/SampleMediaFlow.h"
#include "app/snapshots/SampleMedia.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace standin = testsupport::standin;

TEST(SampleMediaFlow, AddsTheGeneratedFilesInOneCallOrSaysItCouldNot) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    const auto udid = standin::bootedSimulator("iPhone 16");
    standin::clearCalls();
    auto added = flows::addSampleMedia({udid, "iPhone 16", std::nullopt, "iOS"});
    // Generating photos and a movie can take a while, so this wait gets two minutes instead of the
    // default.
    ASSERT_TRUE(testsupport::spinUntil([&] { return added.isDone(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Added sample media", std::string("Photos, a video, and contacts on iPhone 16"),
                            "photo.stack", false}));
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    // Five photos, the movie and the contact cards, all in one call.
    EXPECT_EQ(calls.back().size(), 3u + 7u);
    // Three leading arguments and seven files make ten, so a flow that added the files one by one
    // would fail the size check.
    EXPECT_EQ(calls.back()[1], "addmedia");

    standin::setFault("simctl addmedia", "fail");
    auto failed = flows::addSampleMedia({udid, "iPhone 16", std::nullopt, "iOS"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed.isDone(); }, std::chrono::seconds(120)));
    standin::setFault("simctl addmedia", "");
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Couldn’t add sample media", std::nullopt, "exclamationmark.triangle", true}));

    // A Sample Media folder that is a link is refused before the simulator is asked, and the toast
    // names it and says why.
    const auto usersFolder = home.path() / "My Pictures";
    std::filesystem::create_directories(usersFolder);
    // A link cannot be created where something already exists, so the folder is removed first.
    std::filesystem::remove_all(SampleMedia::folder());
    std::filesystem::create_directory_symlink(usersFolder, SampleMedia::folder());
    standin::clearCalls();
    auto refused = flows::addSampleMedia({udid, "iPhone 16", std::nullopt, "iOS"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return refused.isDone(); }, std::chrono::seconds(120)));
    EXPECT_EQ(toasts.shown.back().title, "Couldn’t add sample media");
    const auto detail = toasts.shown.back().detail.value_or("");
    EXPECT_TRUE(detail.starts_with("“" + SampleMedia::folder().string() + "” is a link")) << detail;
    EXPECT_TRUE(standin::callArguments().empty());
    // The link's target stays empty: the flow must not write through it.
    EXPECT_TRUE(std::filesystem::is_empty(usersFolder));
    Toasts::setSurface(nullptr);
}
