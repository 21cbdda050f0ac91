#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/flows/SampleMediaFlow.h"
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return added.isDone(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Added sample media", std::string("Photos, a video, and contacts on iPhone 16"),
                            "photo.stack", false}));
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    // Five photos, the movie and the contact cards, all in one call.
    EXPECT_EQ(calls.back().size(), 3u + 7u);
    EXPECT_EQ(calls.back()[1], "addmedia");

    standin::setFault("simctl addmedia", "fail");
    auto failed = flows::addSampleMedia({udid, "iPhone 16", std::nullopt, "iOS"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed.isDone(); }, std::chrono::seconds(120)));
    standin::setFault("simctl addmedia", "");
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Couldn’t add sample media", std::nullopt, "exclamationmark.triangle", true}));
    Toasts::setSurface(nullptr);
}
