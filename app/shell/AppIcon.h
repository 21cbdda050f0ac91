#pragma once

#include <QIcon>

// Tidewright's own icon, drawn at the sizes the desktop asks for: the docked panel beside a device
// on a blue rounded square. The application's window icon, also drawn on the collapsed tab.
QIcon applicationIcon();
