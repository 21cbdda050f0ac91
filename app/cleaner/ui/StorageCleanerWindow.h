#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/cleaner/StorageCleanerModel.h"
#include "app/commands/SimulatorApps.h"

namespace cleaner_ui {
class StorageCleanerView;
class ConfirmationSheet;
} // namespace cleaner_ui

// The controller of the storage cleaner's one window: it owns the model, opens the window with a
// section and an optional archive filter (scanning everything afresh each time), and presents the
// review sheet through which a cleaning run is confirmed. Main thread only.
class StorageCleanerWindow {
public:
    // The one controller, made on first use and kept for the life of the application. The
    // status-bar menu opens the window with shared().show(Section::overview()) for the storage
    // cleaner, or with the overview and an app for that app's archives.
    static StorageCleanerWindow& shared();

    // A controller of its own (tests).
    StorageCleanerWindow();
    ~StorageCleanerWindow();
    StorageCleanerWindow(const StorageCleanerWindow&) = delete;
    StorageCleanerWindow& operator=(const StorageCleanerWindow&) = delete;

    StorageCleanerModel model;

    // Brings the window to the front with `section`; with an app, the archives filtered to that
    // app (the overview becomes the archives' category). Starts a scan of all ten kinds.
    void show(StorageCleanerModel::Section section,
              const std::optional<SimulatorApp>& archiveFilter = std::nullopt);
    // Builds the window (the first show only).
    QWidget* makeWindow();
    // Opens the review sheet on the window; nothing without a window or while a sheet is open.
    void presentReview();

    // The window once shown, or null.
    QWidget* window() const { return window_; }
    cleaner_ui::StorageCleanerView* view() const { return view_; }
    // The review sheet's window while it is attached, or null.
    QWidget* sheet() const { return sheet_; }
    cleaner_ui::ConfirmationSheet* sheetView() const;

    // The settings key under which the window's frame is remembered between launches.
    static constexpr const char* frameKey = "NSWindow Frame StorageCleanerWindow";

private:
    QWidget* window_ = nullptr;
    cleaner_ui::StorageCleanerView* view_ = nullptr;
    QPointer<QWidget> sheet_;
};
