#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <QWidget>

// The stand-in Simulator application: one window per booted simulator of the device set, all in
// this one process (so the window server sees one Simulator app whose focused window shows the
// device in front). rescan() brings the windows in line with the device set; the app ends when no
// simulator is booted. Main thread only.
class SimulatorApplication final : public QObject {
public:
    // Takes the device set's lock and names this process in the pid file. Answers false, after
    // telling the running app to rescan, when another Simulator app of the same device set runs.
    static bool claim(int& lockDescriptor);

    SimulatorApplication();
    ~SimulatorApplication() override;

    // Opens windows for newly booted simulators and closes those of simulators no longer booted;
    // with none left, gives up the pid file and quits (after a last look, so a boot that saw the
    // pid file just before is not lost).
    void rescan();

    // A window for one simulator: its screen, titled with its name and OS.
    static std::unique_ptr<QWidget> makeWindow(const std::string& udid, const std::string& name,
                                               const std::string& os,
                                               const std::filesystem::path& dataFolder);

private:
    bool syncWindows();

    std::map<std::string, std::unique_ptr<QWidget>> windows_;
};
