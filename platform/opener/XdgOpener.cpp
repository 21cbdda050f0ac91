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

} // namespace platform
