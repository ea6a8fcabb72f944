/*
 * Keeps an INI file in memory as a list of its lines, so that a changed key can be written back
 * without disturbing the rest. load decodes the bytes and parse sorts them into section, key and
 * other lines; the read methods search that list and convert on demand. writeString edits or
 * inserts lines, and toBytes joins them again for save. Each line holds the index of its section's
 * header, so every insertion must be followed by reindex. Call load before writing and saving, or
 * the new file holds only the keys just written.
 */
#include "base/IniFile.h"

#include "platform/Cp1251.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>

namespace vemlo {

namespace {

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Either character alone counts, because parse ends a line at either.
bool hasLineBreak(const QString& s) {
    return s.contains(u'\n') || s.contains(u'\r');
}

} // namespace

// Cuts less than QString::trimmed, which also takes line breaks and other Unicode spaces. Text of
// blanks only gives an empty string: the first loop runs to the end and the second has nothing
// left.
QString trimBlanks(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t'))
        ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t'))
        --e;
    return s.mid(b, e - b).toString();
}

IniFile::IniFile(const QString& fileName) : fileName_(fileName) {}

QString IniFile::decode(const QByteArray& bytes, bool* hadBom) {
    QByteArrayView view(bytes);
    const bool bom = view.startsWith("\xEF\xBB\xBF");
    if (hadBom)
        *hadBom = bom;
    // The mark is cut off before both decodings, so it never becomes part of the first line.
    if (bom)
        view = view.sliced(3);
    // Stateless makes a character cut short at the end of the bytes an error at once instead of
    // being held for a next call, so such a file also falls back to Windows-1251.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return platform::fromCp1251(view);
}

void IniFile::load() {
    // Everything is reset first, so a second load does not mix with the first and a failed one
    // leaves an empty list.
    lines_.clear();
    existed_ = false;
    bom_ = false;
    eol_ = QStringLiteral("\n");
    QFile f(fileName_);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly))
        throw IniFileError(QStringLiteral("Не удалось прочитать файл настроек \"%1\": %2")
                               .arg(fileName_, f.errorString()));
    const QByteArray bytes = f.readAll();
    // readAll returns what it got even when it fails. Without this check a partly read file would
    // pass as whole, and a later save would cut the real one short.
    if (f.error() != QFileDevice::NoError)
        throw IniFileError(QStringLiteral("Не удалось прочитать файл настроек \"%1\": %2")
                               .arg(fileName_, f.errorString()));
    existed_ = true;
    parse(decode(bytes, &bom_));
}

void IniFile::loadBytes(const QByteArray& bytes) {
    lines_.clear();
    bom_ = false;
    eol_ = QStringLiteral("\n");
    parse(decode(bytes, &bom_));
}

void IniFile::parse(const QString& text) {
    // CR LF, LF and a lone CR each end a line: files come from editors of every kind. A line keeps the
    // end it had, so writing one key changes no byte of the others.
    int section = -1;
    qsizetype from = 0;
    const qsizetype size = text.size();
    bool styleSet = false;
    while (from < size) {
        qsizetype end = from;
        while (end < size && text.at(end) != u'\n' && text.at(end) != u'\r')
            ++end;
        qsizetype next = end;
        // CR LF is taken as one line end of two characters; counted singly it would add an empty
        // line. In "a=1\r\nb=2" end is 3 and next is 5.
        if (next < size)
            next += (text.at(next) == u'\r' && next + 1 < size && text.at(next + 1) == u'\n') ? 2 : 1;
        Line line;
        line.text = text.mid(from, end - from);
        line.eol = text.mid(end, next - end);
        if (!styleSet && !line.eol.isEmpty()) {
            eol_ = line.eol;  // new lines take the file's first line end
            styleSet = true;
        }
        from = next;
        const QString t = trimBlanks(line.text);
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            line.kind = Line::Section;
            // A missing ']' is tolerated: the length -1 takes the rest of the line, so "[Proxy" is
            // also named Proxy. Text after the ']' is not part of the name.
            line.name = trimBlanks(QStringView(t).mid(1, close < 0 ? -1 : close - 1));
            // The index this line gets when it is appended below, so a header belongs to itself.
            // The insertion loop in writeString relies on that.
            section = int(lines_.size());
        } else if (!t.startsWith(u';') && section >= 0) {
            // Reached only inside a section, so each key line has a valid section index and
            // findKey can use it unchecked.
            const qsizetype eq = t.indexOf(u'=');
            if (eq > 0) {
                line.kind = Line::Key;
                line.name = trimBlanks(QStringView(t).left(eq));
                line.value = trimBlanks(QStringView(t).mid(eq + 1));
                if (line.name.isEmpty())
                    line.kind = Line::Other;
            }
        }
        line.section = section;
        lines_.append(std::move(line));
    }
}

int IniFile::findSection(const QString& section) const {
    for (int i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Section && sameName(lines_[i].name, section))
            return i;
    return -1;
}

// Compares the name of the owning section, not its index, which is how a section written twice
// reads as one. The pointer is good only until the list changes.
const IniFile::Line* IniFile::findKey(const QString& section, const QString& key) const {
    for (const Line& l : lines_)
        if (l.kind == Line::Key && sameName(l.name, key) && sameName(lines_[l.section].name, section))
            return &l;
    return nullptr;
}

bool IniFile::hasSection(const QString& section) const {
    return findSection(section) >= 0;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return findKey(section, key) != nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
    const Line* l = findKey(section, key);
    return l ? l->value : defaultValue;
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    const Line* l = findKey(section, key);
    if (!l || l->value.isEmpty())
        return defaultValue;
    QString v = l->value;
    bool negative = false;
    // The sign is taken off before the prefix is looked for, so "-0x10" becomes "10" in base 16
    // with the sign kept aside, and gives -16.
    if (v.startsWith(u'-') || v.startsWith(u'+')) {
        negative = v.startsWith(u'-');
        v.remove(0, 1);
    }
    int base = 10;
    if (v.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        v.remove(0, 2);
        base = 16;
    } else if (v.startsWith(u'$')) {
        v.remove(0, 1);
        base = 16;
    }
    // Without this "+-5" would pass, as toLongLong accepts a sign of its own.
    bool ok = !v.isEmpty() && v.at(0).isLetterOrNumber();  // no second sign or blank after the prefix
    const qlonglong n = ok ? v.toLongLong(&ok, base) : 0;
    // Negated in 64 bits before the range check, so "-2147483648" is accepted though 2147483648
    // alone does not fit an int. "0xFFFFFFFF" is 4294967295 and throws rather than wrapping to -1.
    const qlonglong value = negative ? -n : n;
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw IniFileError(QStringLiteral("Неверное целое значение \"%1\" ключа %2 в разделе [%3] файла \"%4\"")
                               .arg(l->value, key, section, fileName_));
    return int(value);
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
    // Words such as "true" are not integers and throw.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString s = trimBlanks(section);
    const QString k = trimBlanks(key);
    // A name must read back as the same name: outer blanks would be trimmed, and a ']' would end
    // the name early.
    if (s.isEmpty() || s != section || hasLineBreak(s) || s.contains(u']'))
        throw IniFileError(QStringLiteral("Недопустимое имя раздела файла настроек: \"%1\"").arg(section));
    // An '=' would move the split between key and value; a leading '[' or ';' would turn the line
    // into a header or a comment.
    if (k.isEmpty() || k != key || hasLineBreak(k) || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';'))
        throw IniFileError(QStringLiteral("Недопустимое имя ключа файла настроек: \"%1\"").arg(key));
    if (hasLineBreak(value))
        throw IniFileError(QStringLiteral("Значение ключа %1 не может содержать перевод строки").arg(key));

    Line line;
    line.kind = Line::Key;
    // Trimmed in memory so that readString gives the same before saving as after a reload; the
    // line's text takes the value as passed.
    line.value = trimBlanks(value);
    line.eol = eol_;
    // Finds the same occurrence as findKey; changing a later duplicate would have no effect on
    // reading.
    for (Line& l : lines_) {
        if (l.kind == Line::Key && sameName(l.name, k) && sameName(lines_[l.section].name, s)) {
            l.text = l.name + u'=' + value;  // keeps the key's spelling as found
            l.value = line.value;
            return;
        }
    }
    line.name = k;
    line.text = k + u'=' + value;
    const int sec = findSection(s);
    if (sec < 0) {
        // Sets the new section off with an empty line, unless the list is empty or already ends
        // with one.
        if (!lines_.isEmpty() && !trimBlanks(lines_.last().text).isEmpty()) {
            Line blank;
            blank.eol = eol_;
            lines_.append(blank);
        }
        Line header;
        header.eol = eol_;
        header.kind = Line::Section;
        header.name = s;
        header.text = u'[' + s + u']';
        lines_.append(header);
        lines_.append(line);
        // The appended lines still have section -1, which findKey would use as an index.
        reindex();
        return;
    }
    // After the section's last key, so trailing blank lines and comments stay between sections.
    int at = sec;
    // Stops at the next header, whose section is its own index. With the header at 4, keys at 5
    // and 6 and a blank at 7, at ends as 6 and the key goes in at 7. A section without keys gets
    // it right under the header.
    for (int i = sec + 1; i < lines_.size() && lines_[i].section == sec; ++i)
        if (lines_[i].kind == Line::Key)
            at = i;
    lines_.insert(at + 1, line);
    // Every later header has moved down by one, so the old indexes would tie keys to the wrong
    // line.
    reindex();
}

void IniFile::reindex() {
    int section = -1;
    for (int i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section)
            section = i;
        lines_[i].section = section;
    }
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::toBytes() const {
    QString text;
    // When a key is added after a last line without a line end, that line is no longer last and
    // gets eol_ here; otherwise the two would run together.
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        text += l.text;
        // A last line without a line end stays so; lines added after it, and new lines, get the file's.
        text += !l.eol.isEmpty() || i + 1 == lines_.size() ? l.eol : eol_;
    }
    QByteArray bytes = text.toUtf8();
    if (bom_)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

void IniFile::save() {
    const QByteArray bytes = toBytes();
    QSaveFile f(fileName_);
    if (!f.open(QIODevice::WriteOnly))
        throw IniFileError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2")
                               .arg(fileName_, f.errorString()));
    // QSaveFile writes to a temporary file and replaces the target only in commit. A short write
    // skips commit, and the temporary file is discarded with f.
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw IniFileError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2")
                               .arg(fileName_, f.errorString()));
    existed_ = true;
}

} // namespace vemlo
