#pragma once
// Version facts of an executable file. Every executable of the project carries a version record
// (see vemlo_embed_version in cmake/Vemlo.cmake): the text
//   VEMLO-FILEVERSION:<a.b.c.d>;INTERNALNAME:<target>
// compiled into the binary. These functions scan a FILE for it, so they work on this program and
// on any other file (the external updater) alike.
#include <QString>

namespace platform {

// The four-number FileVersion of the file, e.g. "1.0.0.1"; empty when the file has no version record
// or cannot be read.
QString fileVersionString(const QString& path);
// The InternalName (the build target's name); empty when there is no version record.
QString internalName(const QString& path);

// The version this build was configured with (the project's four numbers).
QString buildVersionString();

} // namespace platform
