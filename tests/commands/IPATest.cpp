/*
 * Builds small zip archives with libarchive, hands them to the simulator and device installers,
 * and checks the outcome together with what is left on disk. An outcome names the app that was
 * installed, refused or failed, while nullopt means that no usable bundle came out of the archive.
 * After most installs the user's temporary folder must be empty again, whether or not the install
 * worked. Some tests go one level lower and run the unpacking tool as a child process to see its
 * exit status and error text, and one replaces the unpacker to exercise the installer's own check.
 */
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "app/commands/IPA.h"
#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;
using platform::PlistValue;
using Outcome = IPA::Outcome;

namespace {

// One archive member. The directory flag wins over a link, and a link wins over content; with none
// of them set, the member is an empty regular file.
struct Entry {
    std::string path;
    std::string content; // a file's bytes
    std::string link;    // a symbolic link's target
    bool directory = false;
};

// Writes a zip archive holding exactly `entries`, as an outside tool might: names are UTF-8 and
// flagged so, as the platform's tools write them; contents are stored, which is quick to write.
fs::path zip(const fs::path& file, const std::vector<Entry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // Without this option the non-ASCII names could depend on the locale of the test process.
    EXPECT_EQ(archive_write_set_format_option(writer, "zip", "hdrcharset", "UTF-8"), ARCHIVE_OK);
    EXPECT_EQ(archive_write_set_format_option(writer, "zip", "compression", "store"), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        // The name is stored as given, including "..", a leading slash or a trailing one, which
        // the tests of escaping entries need.
        archive_entry_set_pathname_utf8(entry, item.path.c_str());
        if (item.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!item.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.link.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size goes into the header, so it has to be known before any content is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        }
        // The header must come before the member's data, and it also closes the member before it.
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.path;
        if (!item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // A zip's central directory is written at the end, so the file is not a complete archive until
    // it has been closed.
    archive_write_close(writer);
    archive_write_free(writer);
    return file;
}

std::string infoPlist(PlistValue::Dictionary values) {
    return platform::serializePlist(PlistValue(std::move(values)));
}

// Describes a simulator build with both a name and an identifier, the details an install has to
// report back.
const std::string simulatorInfo =
    infoPlist({{"CFBundleIdentifier", "com.example.shop"},
               {"CFBundleName", "Shop"},
               {"CFBundleExecutable", "Shop"},
               {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneSimulator")}}});

// Names of whatever is in the user's temporary folder. The installer must tidy up after success
// and failure alike, and printing the names shows what stayed behind.
std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::userTemporaryDirectory()))
        names.push_back(entry.path().filename().string());
    return names;
}

// Each test gets a fresh home folder, so archives and simulators do not carry over from one test
// to the next.
struct IPAFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    // Only forms the path. Nothing is created, which is how tests name an archive that does not
    // exist.
    fs::path file(const std::string& name) { return home.path() / name; }
};

} // namespace

TEST_F(IPAFixture, RoundTripsGoodBrokenAndEscapingArchives) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto good = zip(file("Shop.ipa"), {{"Payload/", "", "", true},
                                             {"Payload/Shop.app/Info.plist", simulatorInfo},
                                             {"Payload/Shop.app/Shop", "\xCF\xFA\xED\xFE"}});
    EXPECT_EQ(IPA::installOnSimulator(good, udid), Outcome::installed("Shop", "com.example.shop"));
    // Asks the simulator itself, so a reported success must also be a real one.
    EXPECT_NE(si::check({"simctl", "listapps", udid}).find("com.example.shop"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());

    fs::path broken = file("Broken.ipa");
    // Starts the way a zip does but has no valid structure after that, so a check of the first
    // bytes alone would let it through.
    platform::writeFileAtomically(broken, "PK\x03\x04 this is not really a zip archive");
    EXPECT_EQ(IPA::installOnSimulator(broken, udid), std::nullopt);
    EXPECT_EQ(IPA::installOnSimulator(file("Missing.ipa"), udid), std::nullopt);
    EXPECT_TRUE(leftovers().empty());

    // Archives whose entries would land outside the unpacking folder are refused whole.
    const struct {
        const char* name;
        // Many rows pair a valid Info.plist with one bad entry. An unpacker that merely skipped
        // the bad entry would go on to install the app, so nullopt shows that the whole archive
        // was refused.
        std::vector<Entry> entries;
    } escaping[] = {
        {"dot-dot", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"../escaped.txt", "gotcha"}}},
        {"nested dot-dot", {{"Payload/Shop.app/../../../escaped.txt", "gotcha"}}},
        {"absolute", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"/tmp/escaped.txt", "gotcha"}}},
        {"link out",
         {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"Payload/Shop.app/up", "", "../../../.."}}},
        {"absolute link", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"Payload/etc", "", "/etc"}}},
        {"through a link",
         {{"Payload/Shop.app/Info.plist", simulatorInfo},
          {"Payload/here", "", "."},
          {"Payload/here/../../escaped.txt", "gotcha"}}},
        // Each link stays inside when read alone; followed on disk, the second ends outside.
        {"link chain",
         {{"Payload/Shop.app/Info.plist", simulatorInfo},
          {"Payload/a/b/c/top", "", "../../../.."},
          {"Payload/Shop.app/out", "", "../a/b/c/top/.."}}},
    };
    // Two rows depend on links being followed. Payload/here/../../escaped.txt looks like
    // escaped.txt inside the folder, but "here" is Payload itself, so the two steps up end
    // outside. In the chain, top climbs four levels from Payload/a/b/c to the unpacking folder,
    // which is still inside; the ".." after it in the second link then leaves the folder.
    for (const auto& row : escaping) {
        const auto archive = zip(file(std::string(row.name) + ".ipa"), row.entries);
        EXPECT_EQ(IPA::installOnSimulator(archive, udid), std::nullopt) << row.name;
        EXPECT_TRUE(leftovers().empty()) << row.name;
        // An entry that climbs out may land in the temporary folder or above it, depending on how
        // many steps up it takes, so both places are checked, and /tmp for the absolute name.
        EXPECT_FALSE(fs::exists(platform::userTemporaryDirectory().parent_path() / "escaped.txt"))
            << row.name;
        EXPECT_FALSE(fs::exists(platform::userTemporaryDirectory() / "escaped.txt")) << row.name;
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt")) << row.name;
    }
}

TEST_F(IPAFixture, OutcomesByBundle) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto deviceBuild =
        infoPlist({{"CFBundleName", "Shop"},
                   {"DTPlatformName", "iphoneos"},
                   {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneOS")}}});
    // Has no list of supported platforms, so the platform name must decide, and its mixed case
    // checks that capitals are ignored.
    const auto nameOnly = infoPlist({{"CFBundleName", "Named"}, {"DTPlatformName", "iPhoneSIMULATOR"}});
    const struct {
        const char* name;
        std::vector<Entry> entries;
        // Here nullopt means that no bundle was found under Payload, whereas notForSimulator means
        // that one was found but is not a simulator build.
        std::optional<Outcome> outcome;
    } rows[] = {
        {"device build", {{"Payload/Shop.app/Info.plist", deviceBuild}}, Outcome::notForSimulator("Shop")},
        {"no Info.plist, capital extension",
         {{"Payload/Bare.APP/", "", "", true}},
         Outcome::notForSimulator("Bare")},
        {"only a link named like an app",
         {{"Payload/Real/Info.plist", simulatorInfo}, {"Payload/Linked.app", "", "Real"}},
         std::nullopt},
        {"no Payload folder", {{"Shop.app/Info.plist", simulatorInfo}}, std::nullopt},
        // A simulator build by its platform name, with no identifier: installed under its name.
        {"platform name only", {{"Payload/N.app/Info.plist", nameOnly}}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto archive = zip(file(std::string(row.name) + ".ipa"), row.entries);
        const auto outcome = IPA::installOnSimulator(archive, udid);
        // The outcome column is not used for this row. The match is on the row's name, so renaming
        // the row there means renaming it here.
        if (std::string(row.name) == "platform name only") {
            // The stand-in, like the real tool, needs an identifier to install: the command fails.
            EXPECT_EQ(outcome, Outcome::failed("Named"));
        } else {
            EXPECT_EQ(outcome, row.outcome) << row.name;
        }
        EXPECT_TRUE(leftovers().empty()) << row.name;
    }

    // Only a regular file is unpacked: a FIFO or a device named *.ipa answers at once, untouched.
    ASSERT_EQ(::mkfifo(file("Fifo.ipa").c_str(), 0600), 0);
    // Reading /dev/zero has no end. Reaching it through a link also shows that the type of the
    // target counts, not the .ipa name.
    fs::create_symlink("/dev/zero", file("Zero.ipa"));
    for (const auto* name : {"Fifo.ipa", "Zero.ipa"}) {
        EXPECT_EQ(IPA::installOnSimulator(file(name), udid), std::nullopt) << name;
        EXPECT_EQ(IPA::installOnDevice(file(name), "00008110-000000000000001E"), std::nullopt) << name;
    }
    EXPECT_TRUE(leftovers().empty());

    // A device install hands any bundle to the device tool and never answers notForSimulator.
    const auto device = zip(file("Device.ipa"), {{"Payload/Shop.app/Info.plist", deviceBuild}});
    // The simulator installer answered notForSimulator for this same Info.plist. Here the bundle
    // reaches the tool, and the tool's failure is reported under the bundle's name.
    EXPECT_EQ(IPA::installOnDevice(device, "00008110-000000000000001E"), Outcome::failed("Shop"));
    EXPECT_TRUE(leftovers().empty());
}

namespace {

// How one run of the tool ended. A child killed by a signal leaves the status at -1, which matches
// no exit status a test expects.
struct Ditto {
    int exitStatus = -1;
    std::string err;
};

// Runs the stand-in ditto with `arguments` and `environment` added to this process's own,
// capturing its standard error.
Ditto runDitto(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    const auto tool = platform::toolPath(platform::Tool::ditto);
    const auto errFile = platform::temporaryPath("ditto-err-", ".txt");
    // Has to outlive the execve call below, which reads the environment table from it.
    const testsupport::ChildEnvironment childEnvironment(environment);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 2 is standard error, so what the tool prints there goes to the file and
        // survives the exec.
        dup2(fd, 2);
        // By convention the first argument is the program itself. The pointers refer to strings
        // owned by tool and arguments, which stay alive until the exec.
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execve finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execve(tool.c_str(), argv.data(), childEnvironment.table());
        // Reached only if execve fails. _exit ends the child at once, without running the exit
        // handlers or flushing the buffers it copied from the test process; 127 is the shell's
        // usual status for a command that could not be run.
        _exit(127);
    }
    Ditto result;
    int status = 0;
    // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is asked first.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    result.err = platform::readFile(errFile, platform::maxStateFileSize).value_or("");
    // Removed so that a later leftovers() check cannot mistake it for something the installer
    // left.
    fs::remove(errFile);
    return result;
}

// A zip holding one file of `size` zero bytes, written a mebibyte at a time.
fs::path zeros(const fs::path& file, std::size_t size) {
    archive* writer = archive_write_new();
    // Unlike zip(), this does not ask for stored contents, so the zeros can be compressed and the
    // archive stays small.
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Payload/Shop.app/zeros");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    const std::string block(1 << 20, '\0');
    // Writes whole blocks until the remainder is smaller than one: 300 MiB takes exactly 300
    // writes, and a size of 2.5 MiB would end with half a block.
    for (std::size_t done = 0; done < size; done += block.size())
        archive_write_data(writer, block.data(), std::min(block.size(), size - done));
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return file;
}

// {"CFBundleName": "a\0b"} with the text in UTF-16: a binary property list that libplist 2.2
// aborts on.
const std::string
    nulInfo("bplist00\xD1\x01\x02\x5C"
            "CFBundleName"
            "\x63\0a\0\0\0b"
            "\x08\x0B\x18\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1F",
            66);

} // namespace

TEST_F(IPAFixture, UnpacksNamesOutsideASCIIWhateverTheLocale) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto cafeInfo =
        infoPlist({{"CFBundleIdentifier", "com.example.cafe"},
                   {"CFBundleName", "Caf\xC3\xA9"},
                   {"CFBundleExecutable", "Cafe"},
                   {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneSimulator")}}});
    // The bytes C3 A9 are the UTF-8 form of é. The dot after them also ends the hex escape, which
    // would otherwise take in any hex digit that followed.
    const auto archive = zip(file("Cafe.ipa"), {{"Payload/Caf\xC3\xA9.app/Info.plist", cafeInfo},
                                                {"Payload/Caf\xC3\xA9.app/Cafe", "\xCF\xFA\xED\xFE"}});
    // The tool inherits no locale setting at all, as from a login without one.
    const auto outcome = [&] {
        // LC_ALL overrides LC_CTYPE, which overrides LANG, so all three must be unset. The lambda
        // limits the change to the install call, before the checks run.
        const testsupport::ScopedVariable all("LC_ALL", std::nullopt), type("LC_CTYPE", std::nullopt),
            lang("LANG", std::nullopt);
        return IPA::installOnSimulator(archive, udid);
    }();
    EXPECT_EQ(outcome, Outcome::installed("Caf\xC3\xA9", "com.example.cafe"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(IPAFixture, BoundsWhatAnArchiveMayUnpack) {
    const auto udid = si::bootedSimulator("iPhone 16");
    std::vector<Entry> many{{"Payload/Shop.app/Info.plist", simulatorInfo}};
    // With the Info.plist this makes 100,001 entries, one more than the limit. The files are
    // empty, so the limit on bytes plays no part.
    for (int i = 0; i < 100000; ++i)
        many.push_back({"Payload/Shop.app/f" + std::to_string(i), ""});
    // Each archive exceeds just one limit: 300 MiB is 314,572,800 bytes, above the 268,435,456
    // allowed, but in a single entry.
    const struct {
        const char* name;
        fs::path archive;
        const char* error;
    } rows[] = {
        // 300 MiB of zeros in well under 1 MiB.
        {"an archive bomb", zeros(file("bomb.ipa"), 300u << 20), "would unpack to more than 268435456 bytes"},
        {"100,001 entries", zip(file("many.ipa"), many), "more than 100000 entries"},
    };
    for (const auto& row : rows) {
        const auto folder = home.path() / "unpacked";
        // Run directly first, because the installer only answers nullopt and would not show which
        // limit stopped the unpacking.
        const auto run = runDitto({"-x", "-k", row.archive.string(), folder.string()});
        EXPECT_EQ(run.exitStatus, 1) << row.name;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << row.name << ": " << run.err;
        // A refused archive must not leave a partly filled folder. Both rows use the same path, so
        // a leftover from the first would also disturb the second.
        EXPECT_FALSE(fs::exists(folder)) << row.name;
        EXPECT_EQ(IPA::installOnSimulator(row.archive, udid), std::nullopt) << row.name;
        EXPECT_TRUE(leftovers().empty()) << row.name;
    }
}

TEST_F(IPAFixture, DittoFreesItsReaderWhenAnArchiveCannotBeOpened) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The checks are nested because a compiler without __has_feature could not parse both in one #if
// line.
#define TDW_LEAKS_CHECKED 1
#endif
#endif
#ifndef TDW_LEAKS_CHECKED
    // Ends the test as skipped, so the run below happens only where a leak would be reported.
    GTEST_SKIP() << "needs the AddressSanitizer build, whose leak check sees the reader";
#endif
    // Without fake stacks, a pointer left in a finished frame doesn't hide the leak.
    const auto run = runDitto({"-x", "-k", file("Missing.ipa").string(), file("out").string()},
                              {"ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("cannot open archive"), std::string::npos) << run.err;
    // A leak report carries this name, so its absence from the error text is the actual check. The
    // two lines above only confirm that the intended failure path was taken.
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}

TEST_F(IPAFixture, TheInstallersOwnCheckRefusesABundleOutsideTheFolder) {
    const auto udid = si::bootedSimulator("iPhone 16");
    // An app bundle outside the unpacking folder, and an unpacker that lets "Payload" lead to it.
    const auto outside = home.path() / "elsewhere";
    fs::create_directories(outside / "Shop.app");
    platform::writeFileAtomically(outside / "Shop.app/Info.plist", simulatorInfo);
    platform::writeFileAtomically(outside / "Shop.app/Shop", "\xCF\xFA\xED\xFE");
    // Stands in for the real unpacker: it makes Payload a link to the outside folder and reports
    // success, so the refusal must come from the installer's own look at the result.
    IPA::setUnpacker([&](const fs::path&, const fs::path& folder) {
        fs::create_directories(folder);
        fs::create_directory_symlink(outside, folder / "Payload");
        return true;
    });
    const auto outcome = IPA::installOnSimulator(file("Any.ipa"), udid);
    // Reset before the checks, because the lambda refers to the local variable outside and must
    // not stay in place after the test ends.
    IPA::setUnpacker({});
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(si::check({"simctl", "listapps", udid}).find("com.example.shop"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
    // Tidying up must remove the link itself and not delete the bundle it leads to.
    EXPECT_TRUE(fs::exists(outside / "Shop.app/Info.plist"));
}

TEST_F(IPAFixture, AnInfoPlistHoldingUPlus0000IsRefusedAndTheAppKeepsRunning) {
    const auto udid = si::bootedSimulator("iPhone 16");
    // nulInfo was built with an explicit length, so its zero bytes are kept and go into the
    // archive. The name Shop in the outcome comes from the folder, since the list inside holds a
    // different one.
    const auto archive = zip(file("Nul.ipa"), {{"Payload/Shop.app/Info.plist", nulInfo}});
    // Unreadable as a property list, it is a bundle of no known platform.
    EXPECT_EQ(IPA::installOnSimulator(archive, udid), Outcome::notForSimulator("Shop"));
    EXPECT_TRUE(leftovers().empty());
}

TEST(IPA, AppInfoAndPlatform) {
    testsupport::TemporaryHome home;
    const auto bundle = home.path() / "Demo.app";
    fs::create_directories(bundle);
    // Without an Info.plist the name is the folder's name less its extension, and there is no
    // identifier.
    EXPECT_EQ(IPA::appInfo(bundle), (IPA::AppInfo{"Demo", std::nullopt}));
    EXPECT_FALSE(IPA::isSimulatorBuild(bundle));
    platform::writePlistFileAtomically(
        bundle / "Info.plist",
        PlistValue::Dictionary{
            {"CFBundleDisplayName", ""},
            {"CFBundleName", "Named"},
            {"CFBundleIdentifier", "com.example.demo"},
            {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneOS"), PlistValue(1)}},
            {"DTPlatformName", "iphonesimulator"}});
    // An empty display name is still the name; a list holding a number counts as empty.
    EXPECT_EQ(IPA::appInfo(bundle), (IPA::AppInfo{"", "com.example.demo"}));
    // If the list with iPhoneOS had been used the answer would be false, so true shows that
    // DTPlatformName decided.
    EXPECT_TRUE(IPA::isSimulatorBuild(bundle));
}

TEST(XcodeSelect, PrintsTheDeveloperFolder) {
    const auto tool = platform::toolPath(platform::Tool::xcodeSelect);
    // The final newline is part of the result, so a caller that wants a path has to remove it.
    EXPECT_EQ(runProcess(tool, {"-p"}), "/Applications/Xcode.app/Contents/Developer\n");
    EXPECT_EQ(runProcess(tool, {"--switch", "/x"}), std::nullopt);
}
