#pragma once
// One logging category per layer, the rotating log file, and masking of secrets in logged text.
#include <QLoggingCategory>
#include <QString>

namespace platform {

Q_DECLARE_LOGGING_CATEGORY(lcSoap)       // "vemlo.soap": envelopes (bodies at debug level only, masked)
Q_DECLARE_LOGGING_CATEGORY(lcTransport)  // "vemlo.transport": HTTP calls, proxies, connection failures
Q_DECLARE_LOGGING_CATEGORY(lcWorkers)    // "vemlo.workers": polling workers and their hand-overs
Q_DECLARE_LOGGING_CATEGORY(lcLogin)      // "vemlo.login": login flows and signing
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // "vemlo.ui": screens and dialogs

struct FileLogOptions {
    QString filePath;                 // empty: <stateFolder>/Vemlodesk/vemlodesk.log
    qint64 maxBytes = 2 * 1024 * 1024;  // a file is rotated before it grows past this
    int keepFiles = 3;                // rotated files kept beside the current one (.1 is the newest)
};

// Installs a message handler that appends every message (secrets masked) to a size-limited rotating
// file (created 0600) and passes it on to the previous handler. False when the file cannot be opened;
// the previous handler stays in place then.
bool installFileLog(const FileLogOptions& options = {});
// The file the log is written to: the one installed, else where the default would go.
QString logFilePath();
// Restores the handler that was in place before installFileLog and closes the file.
void uninstallFileLog();

// Replaces the values of secret fields with "***" in SOAP/XML, JSON and key=value text: any field whose
// name holds "password" or "signature", ends with "SessionKey", or names a PIN ("PIN", "Pin", "p_pin",
// "PinCode", ...). Element namespace prefixes and the server's p_/v_ prefixes are allowed.
QString maskSecrets(const QString& text);

} // namespace platform
