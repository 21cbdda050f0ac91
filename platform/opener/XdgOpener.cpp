#include "platform/opener/XdgOpener.h"

#include <QProcess>
#include <QStringList>

namespace platform {

namespace {

bool startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

} // namespace

bool XdgOpener::open(const std::filesystem::path& file) {
    return startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(file.string())});
}

bool XdgOpener::reveal(const std::filesystem::path& file) {
    // xdg-open has no "select this file": the folder that holds it is opened.
    return startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(file.parent_path().string())});
}

bool XdgOpener::mail(const std::filesystem::path& file) {
    return startDetached(QStringLiteral("xdg-email"),
                         {QStringLiteral("--attach"), QString::fromStdString(file.string())});
}

bool XdgOpener::launch(const std::filesystem::path& application) {
    if (application.extension() == ".desktop") {
        if (startDetached(QStringLiteral("gio"),
                          {QStringLiteral("launch"), QString::fromStdString(application.string())}))
            return true;
        // gtk-launch takes the entry's id, which it finds on the data folders' search path.
        return startDetached(QStringLiteral("gtk-launch"),
                             {QString::fromStdString(application.stem().string())});
    }
    const auto program = application / "Contents/MacOS" / application.stem();
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error))
        return false;
    return startDetached(QString::fromStdString(program.string()), {});
}

} // namespace platform
