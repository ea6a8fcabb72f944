#pragma once
// The default web browser on Linux: the desktop's association (xdg-settings, else xdg-mime for http
// links and HTML files) resolved through the desktop entry's Exec line to the browser's executable.
#include "platform/ProcessQuery.h"

#include <QString>
#include <QStringList>

namespace platform {

// The desktop entry id of the default browser ("firefox-esr.desktop"); empty when none is associated.
// Only a plain file name ending in ".desktop" is accepted.
QString defaultBrowserDesktopId(const QueryRunner& run);

// The program that a desktop entry starts, as an absolute path when it is found on PATH; the bare
// program name when it is not; empty when the entry is missing or has no Exec line. dataDirs are the
// XDG data folders, searched in order for applications/<id>.
QString desktopEntryProgram(const QString& desktopId, const QStringList& dataDirs);

// $XDG_DATA_HOME, then $XDG_DATA_DIRS (defaults as the XDG rules give them).
QStringList xdgDataDirs();

// The default browser's executable (empty when none); looked up once per run and kept. Thread-safe.
QString defaultBrowserPath();

} // namespace platform
