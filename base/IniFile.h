#pragma once
// INI files read as written, for the program and per-user settings files.
//
// Reading rules:
// - "[name]" starts a section; "key=value" a key. The key is the text before the first '=', the value
//   all the text after it: quotes, backslashes and commas are kept as they stand. Spaces and tabs around
//   the key and around the value are trimmed, as the Windows profile reader does.
// - Section and key names match without regard to case. The first occurrence of a key in a section wins;
//   a section written twice is one section (the first value of each key still wins).
// - Lines starting with ';' (after blanks), lines without '=' and lines before the first section are
//   ignored.
// - CR LF, LF and a lone CR all end a line; an optional UTF-8 byte-order mark; a file that is not valid
//   UTF-8 is read as Windows-1251 (the administrator's editor may have saved it so).
// - An integer value is decimal, or hexadecimal with "0x" or "$"; an empty value counts as missing.
//   Any other text is an error (IniFileError), not a silent default.
//
// Writing rewrites the whole file atomically (QSaveFile), keeping every other line as it was (comments,
// other sections and keys, their order, each line's own line end, a missing final line end) and the
// byte-order mark; new lines take the file's first line end. Text is written as UTF-8, so only a file read
// as Windows-1251 changes bytes beyond the key written. A file that does not exist is created.
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vemlo {

// Read and write failures; the message is Russian, for the user.
class IniFileError : public std::runtime_error {
public:
    explicit IniFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class IniFile {
public:
    explicit IniFile(const QString& fileName);

    // Reads the file. A missing file reads as empty (exists() false). Throws IniFileError when the file
    // exists but cannot be read.
    void load();
    // Writes the file as a whole, atomically; throws IniFileError on failure (the old file stays).
    void save();
    // The same from and to memory: the file's bytes as load() reads them and save() writes them.
    void loadBytes(const QByteArray& bytes);
    QByteArray toBytes() const;

    const QString& fileName() const { return fileName_; }
    bool exists() const { return existed_; }

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // Throws IniFileError when the value is present but not an integer.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer: 0 is false, any other number true.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Sets a key in memory (save() writes it). Throws IniFileError for a section or key name that the
    // format cannot hold, or a value with a line break (it would become lines of its own).
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Decodes file bytes as the reader does (BOM, UTF-8, else Windows-1251).
    static QString decode(const QByteArray& bytes, bool* hadBom = nullptr);

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        QString text;     // the line as read (without its line end)
        QString eol;      // its line end as read; empty for a last line without one
        QString name;     // section or key name, trimmed
        QString value;    // key value, trimmed
        int section = -1; // index of the owning section line, -1 before the first section
    };

    void parse(const QString& text);
    void reindex();
    const Line* findKey(const QString& section, const QString& key) const;
    int findSection(const QString& section) const;

    QString fileName_;
    QList<Line> lines_;
    bool existed_ = false;
    bool bom_ = false;
    QString eol_ = QStringLiteral("\n"); // for new lines: the file's first line end
};

// Blanks and tabs cut from both ends: the one notion of white space of the settings files.
QString trimBlanks(QStringView s);

} // namespace vemlo
