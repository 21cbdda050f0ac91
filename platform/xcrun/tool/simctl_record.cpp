// simctl io <device> recordVideo: records the stand-in simulator's screen, the picture its window
// draws, into a real H.264 movie. The `ffmpeg` program encodes it as a child in real time; like the
// real tool, the recording runs until SIGINT and only then is the movie finished (its index
// written), so a recorder killed outright leaves a movie no player opens.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/tool/ScreenRecording.h"

namespace xcrun {

namespace {

enum class RecorderMode { normal, exits, ignoresInterrupt, writesNothing, emptyMovie };

RecorderMode recorderMode() {
    std::istringstream in(
        platform::readFile(coreSimulatorDirectory() / "xcrun-recorder", platform::maxManifestFileSize)
            .value_or(""));
    std::string word;
    in >> word;
    if (word == "exits")
        return RecorderMode::exits;
    if (word == "ignores-interrupt")
        return RecorderMode::ignoresInterrupt;
    if (word == "writes-nothing")
        return RecorderMode::writesNothing;
    if (word == "empty-movie")
        return RecorderMode::emptyMovie;
    return RecorderMode::normal;
}

// A finished QuickTime movie with its index but no track, as ffmpeg leaves one stopped before its
// first picture.
const unsigned char emptyMovie[] = {
    0x00, 0x00, 0x00, 0x14, 0x66, 0x74, 0x79, 0x70, 0x71, 0x74, 0x20, 0x20, 0x00, 0x00, 0x02, 0x00, 0x71,
    0x74, 0x20, 0x20, 0x00, 0x00, 0x00, 0x08, 0x77, 0x69, 0x64, 0x65, 0x00, 0x00, 0x00, 0x08, 0x6d, 0x64,
    0x61, 0x74, 0x00, 0x00, 0x00, 0x95, 0x6d, 0x6f, 0x6f, 0x76, 0x00, 0x00, 0x00, 0x6c, 0x6d, 0x76, 0x68,
    0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xe8,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x00, 0x00, 0x21, 0x75, 0x64, 0x74, 0x61, 0x00, 0x00, 0x00, 0x19, 0xa9, 0x73, 0x77, 0x72, 0x00, 0x0d,
    0x55, 0xc4, 0x4c, 0x61, 0x76, 0x66, 0x35, 0x39, 0x2e, 0x32, 0x37, 0x2e, 0x31, 0x30, 0x30,
};

// Blocks the signals the recorder waits for, so they are taken one at a time with sigwaitinfo.
sigset_t recorderSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    return set;
}

// The encoder's progress report, from which the recorder learns that a picture is in the movie.
std::filesystem::path progressFile() {
    return std::filesystem::temp_directory_path() /
           (".recordScreen-" + std::to_string(::getpid()) + ".progress");
}

// True once the encoder reports a picture encoded: an interrupt from then on leaves a movie
// with at least that picture.
bool encodedAPicture(const std::filesystem::path& progress) {
    std::ifstream in(progress);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frame=", 0) == 0 && std::atol(line.c_str() + 6) > 0)
            return true;
    return false;
}

pid_t startEncoder(const std::vector<std::string>& input, const std::string& file, const sigset_t& blocked) {
    const bool mp4 = std::filesystem::path(file).extension() == ".mp4";
    std::vector<std::string> arguments{"ffmpeg",
                                       "-nostdin",
                                       "-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-progress",
                                       progressFile().string(),
                                       "-stats_period",
                                       "0.05",
                                       "-y",
                                       "-re"};
    arguments.insert(arguments.end(), input.begin(), input.end());
    arguments.insert(arguments.end(),
                     {// H.264 in 4:2:0 needs even sides.
                      "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-threads", "2", "-f", mp4 ? "mp4" : "mov", file});
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        // The encoder must not outlive a recorder that is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits for the next of SIGINT, SIGTERM or the encoder's end.
int nextSignal(const sigset_t& set) {
    for (;;) {
        siginfo_t info;
        const int signal = ::sigwaitinfo(&set, &info);
        if (signal > 0)
            return signal;
    }
}

} // namespace

int recordVideo(const Simulator& simulator, const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    std::string display = "internal";
    for (const auto& flag : options.flags) {
        if (flag.rfind("--display=", 0) == 0)
            display = flag.substr(10);
        else if (flag.rfind("--codec=", 0) == 0) {
            if (const auto codec = flag.substr(8); codec != "h264" && codec != "hevc")
                throw Failure("Invalid codec: " + codec, 64);
        } else if (flag != "--force" && flag.rfind("--mask=", 0) != 0)
            throw Failure("Unknown option: " + flag, 64);
    }
    if (display != "internal" && display != "primary")
        throw Failure("Invalid display: " + display + ". The device has no such display.", 64);
    if (options.positionals.size() != 1)
        throw Failure(
            "Usage: simctl io <device> recordVideo [--codec=h264] [--display=internal] [--force] <file>", 64);
    const std::string& file = options.positionals[0];
    if (std::filesystem::exists(file) && !options.has("--force"))
        throw Failure("Error: The file " + file + " already exists. Pass --force to overwrite it.");

    const auto picture =
        std::filesystem::temp_directory_path() / (".recordVideo-" + std::to_string(::getpid()) + ".png");
    const std::string unable = "Error: Unable to record the screen of device " + simulator.udid;
    struct RemovePicture {
        std::filesystem::path file;
        ~RemovePicture() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } removePicture{picture};
    return recordScreen(
        [&] {
            if (renderScreen(simulator, picture.string()) != 0)
                throw Failure(unable);
            return std::vector<std::string>{"-loop", "1", "-framerate", "30", "-i", picture.string()};
        },
        file, unable, "Error: Recording failed for device " + simulator.udid);
}

int recordScreen(const std::function<std::vector<std::string>()>& input, const std::string& file,
                 const std::string& unable, const std::string& failed) {
    const auto mode = recorderMode();
    if (mode == RecorderMode::exits)
        throw Failure(unable);

    const sigset_t set = recorderSignals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);

    if (mode == RecorderMode::writesNothing || mode == RecorderMode::emptyMovie) {
        std::ofstream(file, std::ios::trunc);
        std::cerr << "Recording started" << std::endl;
        while (nextSignal(set) == SIGCHLD) {
        }
        if (mode == RecorderMode::emptyMovie) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(emptyMovie), sizeof emptyMovie);
        }
        std::cerr << "Recording completed. Writing to disk." << std::endl;
        return 0;
    }

    const pid_t encoder = startEncoder(input(), file, set);
    if (encoder < 0)
        throw Failure(unable);

    // "Recording started" once the encoder has a picture, so an interrupt after that line always
    // leaves a playable movie with at least one picture.
    struct RemoveProgress {
        ~RemoveProgress() {
            std::error_code ignored;
            std::filesystem::remove(progressFile(), ignored);
        }
    } removeProgress;
    bool announced = false;
    bool interrupted = false;
    int status = 0;
    for (;;) {
        int signal = 0;
        if (announced || interrupted) {
            signal = nextSignal(set);
        } else {
            const timespec tick{0, 20'000'000};
            siginfo_t info;
            signal = ::sigtimedwait(&set, &info, &tick);
            if (signal <= 0 && encodedAPicture(progressFile())) {
                announced = true;
                std::cerr << "Recording started" << std::endl;
            }
            if (signal <= 0)
                continue;
        }
        if (signal == SIGCHLD) {
            if (::waitpid(encoder, &status, WNOHANG) == encoder)
                break;
            continue;
        }
        if (signal == SIGINT && mode == RecorderMode::ignoresInterrupt)
            continue;
        if (signal == SIGTERM && mode == RecorderMode::ignoresInterrupt) {
            // Ended from outside before it finished: the movie stays without its index.
            ::kill(encoder, SIGKILL);
            ::waitpid(encoder, &status, 0);
            std::cerr << "Recording ended before it was written" << std::endl;
            return 128 + SIGTERM;
        }
        if (!interrupted) {
            interrupted = true;
            std::cerr << "Recording completed. Writing to disk." << std::endl;
            ::kill(encoder, SIGINT);
        }
    }
    // ffmpeg answers 255 when a signal ended its input; the movie is finished all the same.
    const bool finished =
        WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (interrupted && WEXITSTATUS(status) == 255));
    if (!interrupted || !finished)
        throw Failure(failed);
    std::cerr << "Wrote video to: " << file << std::endl;
    return 0;
}

} // namespace xcrun
