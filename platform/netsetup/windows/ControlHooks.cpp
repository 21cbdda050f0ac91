/*
 * Writes one window's clickable controls to a JSON file, and does nothing unless the environment
 * names a folder. Each call builds the whole object afresh, so a control since hidden or disabled
 * drops out.
 */
#include "platform/netsetup/windows/ControlHooks.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QWidget>

namespace controlhooks {

void publish(const QString& window, const std::map<QString, QWidget*>& controls) {
    const char* path = std::getenv("TDW_STANDIN_WINDOW_HOOKS");
    if (path == nullptr || *path == '\0')
        return;
    QJsonObject object;
    object.insert(QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid()));
    // Any control leads to the same top-level window, so the first will do; an empty map leaves
    // "window" out.
    if (!controls.empty())
        object.insert(QStringLiteral("window"),
                      static_cast<qint64>(controls.begin()->second->window()->winId()));
    for (const auto& [name, widget] : controls) {
        if (!widget->isVisible() || !widget->isEnabled())
            continue;
        const auto centre = widget->mapToGlobal(widget->rect().center());
        object.insert(name, QJsonArray{centre.x(), centre.y()});
    }
    // QSaveFile swaps the finished file in at commit, so a reader never meets half-written JSON.
    QSaveFile file(QString::fromLocal8Bit(path) + QLatin1Char('/') + window + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit();
}

} // namespace controlhooks
