#pragma once
// The proxies that the system and the default browser use, offered in the connection dialog, and the
// few system facts that the connection dialogs need. Browser preference files are outside input: any
// file that does not read as the rules expect gives no proxy, never an error that stops the dialog.
#include <QString>
#include <QStringList>

// Numbered as the tags of the connection dialog's browser menu.
enum TBrowserKind { brIE = 0, brFirefox = 1, brOpera = 2, brChrome = 3, brSafari = 4, brOther = 5 };

QString GetAppModuleName(bool fullPath);
QString GetAppDataFolder();
QString GetDefaultBrowserPath();
TBrowserKind GetDefaultBrowserKind();
QString GetSystemProxy();
QString GetFirefoxProxy();
QString GetOperaProxy();
QString GetDefaultBrowserProxy();

// The rules on given inputs (the functions above apply them to the user's own folders).
TBrowserKind BrowserKindOf(const QString& browserPath);
// firefoxFolder holds profiles.ini.
QString FirefoxProxyFromFolder(const QString& firefoxFolder);
// The proxy of a prefs.js text.
QString FirefoxProxyFromPrefs(const QString& prefs);
// The first existing file of candidates is read; none exists: empty.
QString OperaProxyFromFiles(const QStringList& candidates);

// Where the browsers keep those files on this system.
QStringList FirefoxFolderCandidates(const QString& home);
QStringList OperaPrefsCandidates(const QString& appDataFolder, const QString& home, const QString& browserPath);
