/*
 * Keeps a table in memory as one flat block of cells, row after row, and shows it through a list
 * of stored row numbers that a filter thins and sort keys reorder. A change that can alter the
 * list marks it stale; the next read rebuilds it and puts the cursor back on its row. Editing runs
 * from append() or edit() through the setters to post() or cancel(), and a cursor move posts a
 * pending row first. Setters check or convert a value before it reaches its cell and may run the
 * field's change handler, during which posting, cancelling and moving are refused.
 */
#include "data/MemTable.h"

#include "data/DayCount.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <optional>

namespace vemlo {

using detail::Cell;
using detail::Row;

namespace {

QString typeName(FieldType type) {
    switch (type) {
    case FieldType::Integer: return QStringLiteral("целое число");
    case FieldType::Float: return QStringLiteral("число");
    case FieldType::String:
    case FieldType::WideString: return QStringLiteral("строка");
    case FieldType::DateTime: return QStringLiteral("дата и время");
    case FieldType::Boolean: return QStringLiteral("логическое значение");
    }
    return {};
}

// For a value whose content cannot be turned into what is asked, while wrongType() refuses the
// value's type as such. Neither returns, so callers need no result after the call.
[[noreturn]] void badValue(const FieldDef& f, const QString& text) {
    throw MemTableError(QStringLiteral("Значение «%1» не подходит для поля «%2» (%3)")
                            .arg(text, f.name, typeName(f.type)));
}

[[noreturn]] void wrongType(const FieldDef& f, const QString& valueType) {
    throw MemTableError(QStringLiteral("Значение типа %1 не подходит для поля «%2» (%3)")
                            .arg(valueType, f.name, typeName(f.type)));
}

// "nan" and "inf" are no prices, amounts or dates.
double finiteValue(const FieldDef& f, double d) {
    // Together with the same test in parseDouble() this keeps NaN out of the cells; a NaN would
    // break the consistent ordering that the sort in ensureOrder() relies on.
    if (!std::isfinite(d))
        badValue(f, QString::number(d));
    return d;
}

// A size of 0 means no limit; otherwise it counts UTF-16 units. Search keys pass through here too,
// by way of convert(): with size 3, "abcd" is stored as "abc", and a search for "abcd" still finds
// it.
void cutToSize(const FieldDef& f, QString& s) {
    if (f.size > 0 && s.size() > f.size)
        s.truncate(f.size);
}

// The bytes of a UTF-8 text that hold at least its first `size` UTF-16 units, so that a long text is
// cut before it is decoded. The prefix ends before a byte that starts a character (or is a stray byte):
// each such byte gives at least one unit, and a decoder never takes one into the character before it,
// so the prefix decodes to the same first units as the whole text. A byte-order mark in front gives
// none (QString::fromUtf8 drops it).
qsizetype utf8PrefixFor(std::string_view s, int size) {
    if (size <= 0 || s.size() <= size_t(size))
        return qsizetype(s.size());
    // Counts the bytes that are not continuation bytes (10xxxxxx). With size 3 and five Cyrillic
    // letters in ten bytes, starts lie at 0, 2, 4 and 6; the fourth exceeds the size, so the first
    // 6 bytes are kept.
    int starts = 0;
    for (size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++starts > size)
            return qsizetype(i);
    }
    return qsizetype(s.size());
}

// UTF-8 of one- and two-byte characters (Latin and Cyrillic, most of a page) decoded here in one pass;
// anything else (a longer character, a byte-order mark, a broken or overlong form) as Qt decodes it.
QString fromUtf8(std::string_view s) {
    // A two-byte character joins five bits of the first byte with six of the second: D0 9F gives
    // (10h << 6) | 1Fh = 41Fh. Lead bytes below C2 would be overlong forms. Anything unusual drops
    // the work so far and decodes the whole text again through Qt, so the two decoders never mix
    // within one text.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    QString out(qsizetype(s.size()), Qt::Uninitialized); // a unit a byte at most
    char16_t* const first = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = first;
    while (p != end) {
        const unsigned c = *p;
        if (c < 0x80) {
            *o++ = char16_t(c);
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            *o++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            return QString::fromUtf8(s.data(), qsizetype(s.size()));
        }
    }
    out.truncate(o - first);
    return out;
}

// Numbers written by the program itself ('.') or by the trading server and Russian users (',').
std::optional<double> parseDouble(const QString& raw) {
    const QString s = raw.trimmed();
    bool ok = false;
    double v = QLocale::c().toDouble(s, &ok);
    // A comma is tried as the decimal mark only after the first reading failed and when no dot is
    // present, so "1.234,5" stays unreadable instead of being guessed at.
    if (!ok && s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('.'))) {
        QString dotted = s;
        dotted.replace(QLatin1Char(','), QLatin1Char('.'));
        v = QLocale::c().toDouble(dotted, &ok);
    }
    if (!ok || !std::isfinite(v)) // "nan" and "inf" are no prices
        return std::nullopt;
    return v;
}

// Whole numbers only: "12.0", an empty text or a number beyond 64 bits gives no value, and the
// caller decides how to report it.
std::optional<qint64> parseInteger(const QString& raw) {
    bool ok = false;
    const qint64 v = raw.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Reads back the "True" and "False" that asString() writes, and 1 or 0. Other words give no value
// instead of counting as false.
std::optional<bool> parseBoolean(const QString& raw) {
    const QString s = raw.trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
        return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// The decimal mark follows the system, but thousands marks are left out, so that the text can be
// read back by parseDouble() where the mark is a dot or a comma.
QString floatText(double v) {
    QLocale loc = QLocale::system();
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(v, 'f', QLocale::FloatingPointShortest);
}

// A static cell, because RowView::cell() returns a reference that must outlive the call.
const Cell& nullCell() {
    static const Cell cell;
    return cell;
}

// Nulls first; cells of one field always hold the same alternative otherwise.
int compareCells(const Cell& a, const Cell& b, bool caseInsensitive) {
    // Within one field the alternatives differ only when one side is null, so this test is what
    // places nulls. It also lets the code below read b as the same alternative as a.
    if (a.index() != b.index())
        return a.index() < b.index() ? -1 : 1;
    if (const auto* s = a.getIf<QString>())
        return s->compare(b.get<QString>(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    if (const auto* i = a.getIf<qint64>()) {
        const qint64 j = b.get<qint64>();
        return *i < j ? -1 : (*i > j ? 1 : 0);
    }
    if (const auto* d = a.getIf<double>()) {
        const double e = b.get<double>();
        return *d < e ? -1 : (*d > e ? 1 : 0);
    }
    if (const auto* x = a.getIf<bool>()) {
        const bool y = b.get<bool>();
        return int(*x) - int(y);
    }
    return 0; // both null
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// RowView

const Cell& RowView::cell(int field) const {
    // The field number is checked even without a row, so a wrong number raises on an empty table
    // as well. A view without a row then reads as null in every field.
    table_->checkField(field);
    if (!row_)
        return nullCell();
    return row_[size_t(field)];
}

bool RowView::isNull(int field) const {
    return cell(field).holds<std::monostate>();
}

namespace {

QVariant cellValue(const Cell& c) {
    switch (c.index()) {
    case Cell::Null: return QVariant();
    case Cell::Integer: return QVariant(qlonglong(c.get<qint64>()));
    case Cell::Float: return QVariant(c.get<double>());
    case Cell::Boolean: return QVariant(c.get<bool>());
    case Cell::Text: return QVariant(c.get<QString>());
    }
    return QVariant();
}

} // namespace

QVariant RowView::value(int field) const {
    return cellValue(cell(field));
}

qint64 RowView::asInteger(int field) const {
    const Cell& c = cell(field);
    if (const auto* i = c.getIf<qint64>())
        return *i;
    if (const auto* d = c.getIf<double>()) {
        // The bound lies just under 2^63 (about 9.223e18), beyond which the conversion to qint64
        // would be undefined.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
            badValue(table_->field(field), QString::number(*d));
        // A date-time drops its time of day, so 45000.75 gives day 45000; other numbers round to
        // nearest with halves away from zero, so 2.5 gives 3.
        return table_->field(field).type == FieldType::DateTime ? qint64(std::trunc(*d)) : std::llround(*d);
    }
    if (const auto* b = c.getIf<bool>())
        return *b ? 1 : 0;
    if (const auto* s = c.getIf<QString>()) {
        if (const auto v = parseInteger(*s))
            return *v;
        badValue(table_->field(field), *s);
    }
    // Null reads as 0 here, and likewise as 0.0, an empty text or false in the other readers; a
    // caller that must tell them apart asks isNull().
    return 0;
}

double RowView::asFloat(int field) const {
    const Cell& c = cell(field);
    if (const auto* d = c.getIf<double>())
        return *d;
    if (const auto* i = c.getIf<qint64>())
        return double(*i);
    if (const auto* b = c.getIf<bool>())
        return *b ? 1.0 : 0.0;
    if (const auto* s = c.getIf<QString>()) {
        if (const auto v = parseDouble(*s))
            return *v;
        badValue(table_->field(field), *s);
    }
    return 0.0;
}

// The day count itself. A text cell goes through parseDouble(), so it must hold a number; a date
// written out raises.
double RowView::asDateTime(int field) const {
    return asFloat(field);
}

QString RowView::asString(int field) const {
    const Cell& c = cell(field);
    if (const auto* s = c.getIf<QString>())
        return *s;
    if (const auto* i = c.getIf<qint64>())
        return QString::number(*i);
    if (const auto* d = c.getIf<double>()) {
        if (table_->field(field).type == FieldType::DateTime)
            return QLocale::system().toString(fromDayCount(*d), QLocale::ShortFormat);
        return floatText(*d);
    }
    if (const auto* b = c.getIf<bool>())
        return *b ? QStringLiteral("True") : QStringLiteral("False");
    return QString();
}

bool RowView::asBoolean(int field) const {
    const Cell& c = cell(field);
    if (const auto* b = c.getIf<bool>())
        return *b;
    if (const auto* i = c.getIf<qint64>())
        return *i != 0;
    if (const auto* d = c.getIf<double>())
        return *d != 0.0;
    if (const auto* s = c.getIf<QString>()) {
        if (const auto v = parseBoolean(*s))
            return *v;
        badValue(table_->field(field), *s);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Structure

int MemTable::addField(const QString& name, FieldType type, int size) {
    // Names are compared trimmed and in lower case, and byName_ holds them in that form; the field
    // itself keeps its spelling for messages.
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        throw MemTableError(QStringLiteral("Пустое имя поля"));
    if (byName_.contains(key))
        throw MemTableError(QStringLiteral("Поле «%1» уже есть в таблице").arg(name));
    if (size < 0)
        size = 0;
    fields_.push_back(FieldDef{name.trimmed(), type, size});
    const int index = int(fields_.size()) - 1;
    byName_.insert(key, index);
    // The handler flags are stored by field number, so a change of structure makes them out of
    // date.
    handlers_.attachedDirty = true;
    if (!cells_.empty()) { // every stored row gets a null cell at its end
        // Each row begins at its number times the field count, so a wider row moves all the later
        // ones. Two rows of two fields, a b c d, become a b _ c d _. A row being appended lies in
        // the same block and is widened along with the rest.
        const std::size_t rows = cells_.size() / (fields_.size() - 1);
        std::vector<Cell> widened;
        widened.reserve(rows * fields_.size());
        for (std::size_t r = 0; r < rows; ++r) {
            const auto from = cells_.begin() + std::ptrdiff_t(r * (fields_.size() - 1));
            widened.insert(widened.end(), std::make_move_iterator(from),
                           std::make_move_iterator(from + std::ptrdiff_t(fields_.size() - 1)));
            widened.emplace_back();
        }
        cells_ = std::move(widened);
    } else if (fields_.size() == 1) {
        // Rows could be counted before there was a field to hold cells; the first field turns that
        // count into one null cell per row.
        cells_.resize(fieldlessRows_ + (state_ == State::Insert ? 1 : 0)); // an appended row's cell too
    }
    fieldlessRows_ = 0;
    // A row under edit() is a separate copy, so it needs its own new cell to stay as wide as the
    // stored rows.
    if (state_ == State::Edit)
        pending_.emplace_back();
    return index;
}

const FieldDef& MemTable::field(int index) const {
    checkField(index);
    return fields_[size_t(index)];
}

int MemTable::findField(const QString& name) const {
    return byName_.value(name.trimmed().toLower(), -1);
}

int MemTable::fieldIndex(const QString& name) const {
    const int index = findField(name);
    if (index < 0)
        throw MemTableError(QStringLiteral("Поле «%1» не найдено").arg(name));
    return index;
}

void MemTable::fieldOutOfRange(int field) const {
    throw MemTableError(QStringLiteral("Номер поля %1 вне диапазона").arg(field));
}

void MemTable::notEditing() const {
    throw MemTableError(QStringLiteral("Таблица не в режиме правки"));
}

// ---------------------------------------------------------------------------------------------------
// Contents

void MemTable::clear() {
    // Goes first because cancel() takes an appended row's cells off the end of the block, which
    // must still be there. Fields, filter, sort keys and handlers stay as they are.
    cancel();
    cells_.clear();
    fieldlessRows_ = 0;
    order_.clear();
    // An empty list is already right for an empty table, so no rebuild is due.
    orderDirty_ = false;
    pos_ = -1;
    cursorRow_ = -1;
    eof_ = bof_ = true;
}

void MemTable::copyFrom(const MemTable& other) {
    checkNotInHandler();
    // Copying a table onto itself only posts the pending row; going on would assign the cells from
    // their own block.
    if (&other == this) {
        browse();
        return;
    }
    // Resolve our index against the new structure first, so a failure leaves this table untouched.
    std::vector<ResolvedKey> keys;
    for (const SortKey& k : indexKeys_) {
        const int f = other.findField(k.field);
        if (f < 0)
            throw MemTableError(QStringLiteral("Поле «%1» не найдено").arg(k.field));
        keys.push_back({f, k.descending, k.caseInsensitive});
    }
    // Structure and stored rows come over, including rows the other table's filter hides. This
    // table keeps its own filter, sort keys and handlers, and its own unposted changes are
    // dropped.
    fields_ = other.fields_;
    byName_ = other.byName_;
    handlers_.attachedDirty = true;
    // Not the pending row of an append.
    cells_.assign(other.cells_.begin(), other.cells_.begin() + std::ptrdiff_t(other.storedRows() * other.fields_.size()));
    fieldlessRows_ = other.fieldlessRows_;
    resolvedKeys_ = std::move(keys);
    state_ = State::Browse;
    pending_.clear();
    invalidateOrder();
    first();
}

int MemTable::rowCount() const {
    ensureOrder();
    return int(order_.size());
}

RowView MemTable::rowAt(int pos) const {
    ensureOrder();
    if (pos < 0 || pos >= int(order_.size()))
        throw MemTableError(QStringLiteral("Строка %1 вне диапазона").arg(pos));
    return RowView(this, storedRow(size_t(order_[size_t(pos)])));
}

// ---------------------------------------------------------------------------------------------------
// Order and cursor

void MemTable::invalidateOrder() {
    // Only marks the list; the next read rebuilds it, so a run of changes costs one rebuild. Even
    // a const read can therefore write order_, pos_ and cursorRow_.
    orderDirty_ = true;
    eof_ = bof_ = false;
}

void MemTable::ensureOrder() const {
    if (!orderDirty_)
        return;
    orderDirty_ = false;
    order_.clear();
    const int rows = int(storedRows());
    order_.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        if (!filter_ || filter_(RowView(this, storedRow(size_t(i)))))
            order_.push_back(i);
    }
    if (!resolvedKeys_.empty()) {
        // The sort is stable, so rows with equal keys keep their stored order, under a descending
        // key too, since only the key comparison is reversed.
        std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
            const Cell* ra = storedRow(size_t(a));
            const Cell* rb = storedRow(size_t(b));
            for (const ResolvedKey& k : resolvedKeys_) {
                int c = compareCells(ra[size_t(k.field)], rb[size_t(k.field)], k.caseInsensitive);
                if (k.descending)
                    c = -c;
                if (c != 0)
                    return c < 0;
            }
            return false;
        });
    }
    if (order_.empty()) {
        pos_ = -1;
        cursorRow_ = -1;
        eof_ = bof_ = true;
        return;
    }
    // cursorRow_ remembers the stored row, which lets the cursor follow its row to a new position
    // after a sort or filter.
    const auto it = cursorRow_ >= 0 ? std::find(order_.begin(), order_.end(), cursorRow_) : order_.end();
    if (it != order_.end()) {
        pos_ = int(it - order_.begin());
    } else {
        // The row is gone or filtered out: stay at the same place, on the row that moved into it.
        pos_ = std::clamp(pos_, 0, int(order_.size()) - 1);
        cursorRow_ = order_[size_t(pos_)];
    }
}

// Called ahead of cursor, filter and index changes: they would otherwise move cursorRow_, by which
// post() finds the row to write an edit back to.
void MemTable::browse() {
    if (state_ != State::Browse)
        post();
}

void MemTable::checkNotInHandler() const {
    // A handler runs in the middle of a setter, which afterwards may still restore the pending
    // row; that row must therefore not be posted, dropped or replaced meanwhile. The depth counts
    // nested handlers of other fields.
    if (handlers_.depth > 0)
        throw MemTableError(QStringLiteral("Обработчик изменения поля не может сохранять, отменять или "
                                           "менять текущую запись своей таблицы"));
}

void MemTable::first() {
    browse();
    ensureOrder();
    if (order_.empty())
        return;
    pos_ = 0;
    cursorRow_ = order_[0];
    bof_ = true;
    eof_ = false;
}

void MemTable::last() {
    browse();
    ensureOrder();
    if (order_.empty())
        return;
    pos_ = int(order_.size()) - 1;
    cursorRow_ = order_[size_t(pos_)];
    // The end mark is set at once although the cursor stands on a row, so a loop that tests eof()
    // after last() makes no pass; a walk backwards tests bof().
    bof_ = false;
    eof_ = true;
}

void MemTable::next() {
    browse();
    ensureOrder();
    if (order_.empty())
        return;
    bof_ = false;
    // Moving past the last row leaves the cursor there and only sets the mark. With three rows, a
    // loop from first() until eof() handles each row once, and the third next() ends it.
    if (pos_ + 1 < int(order_.size())) {
        ++pos_;
        cursorRow_ = order_[size_t(pos_)];
        eof_ = false;
    } else {
        eof_ = true;
    }
}

void MemTable::prior() {
    browse();
    ensureOrder();
    if (order_.empty())
        return;
    eof_ = false;
    // Reaching position 0 does not set the mark yet; only a further step back does, so a backward
    // loop still handles the first row.
    if (pos_ > 0) {
        --pos_;
        cursorRow_ = order_[size_t(pos_)];
        bof_ = false;
    } else {
        bof_ = true;
    }
}

bool MemTable::eof() const {
    ensureOrder();
    return order_.empty() || eof_;
}

bool MemTable::bof() const {
    ensureOrder();
    return order_.empty() || bof_;
}

bool MemTable::moveTo(int pos) {
    // The pending row is posted even when the position turns out to be out of range; the range
    // test has to come after it, because posting can change the number of visible rows.
    browse();
    ensureOrder();
    if (pos < 0 || pos >= int(order_.size()))
        return false;
    pos_ = pos;
    cursorRow_ = order_[size_t(pos)];
    eof_ = bof_ = false;
    return true;
}

int MemTable::recNo() const {
    ensureOrder();
    return pos_;
}

RowView MemTable::current() const {
    // While editing, the caller sees the unposted values, whereas rowAt() still reads the stored
    // row. On an empty table the view has no row and reads as null.
    if (state_ != State::Browse)
        return RowView(this, pendingRow());
    ensureOrder();
    if (pos_ < 0)
        return RowView(this, nullptr);
    return RowView(this, storedRow(size_t(order_[size_t(pos_)])));
}

// ---------------------------------------------------------------------------------------------------
// Locate

bool MemTable::rowMatches(const Cell* row, const std::vector<int>& fields, const std::vector<Cell>& keys,
                          bool caseInsensitive) const {
    // All fields must match. A null key matches a null cell, and an empty field list matches any
    // row.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (compareCells(row[size_t(fields[i])], keys[i], caseInsensitive) != 0)
            return false;
    }
    return true;
}

int MemTable::find(const std::vector<int>& fields, const QVariantList& values, Qt::CaseSensitivity cs) const {
    if (fields.size() != size_t(values.size()))
        throw MemTableError(QStringLiteral("Число полей и значений поиска не совпадает"));
    std::vector<Cell> keys;
    keys.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        checkField(fields[i]);
        // Keys are converted as stored values are, so the text "12" finds the integer 12. A key
        // that cannot be converted raises instead of counting as not found. The field number is
        // checked before, because convert() does not do it.
        keys.push_back(convert(fields[i], values[qsizetype(i)]));
    }
    ensureOrder();
    // Goes through the visible rows in their present order, so the result is a position and, among
    // duplicates, the first one shown. Rows hidden by the filter are not found.
    for (size_t p = 0; p < order_.size(); ++p) {
        if (rowMatches(storedRow(size_t(order_[p])), fields, keys, cs == Qt::CaseInsensitive))
            return int(p);
    }
    return -1;
}

bool MemTable::locate(const std::vector<int>& fields, const QVariantList& values, Qt::CaseSensitivity cs) {
    // Posting comes before the search because it can reorder the rows, which would make a position
    // found earlier point at another row. Without a match the cursor does not move.
    browse();
    const int p = find(fields, values, cs);
    if (p < 0)
        return false;
    return moveTo(p);
}

bool MemTable::locate(int field, const QVariant& value, Qt::CaseSensitivity cs) {
    return locate(std::vector<int>{field}, QVariantList{value}, cs);
}

bool MemTable::locate(const QString& field, const QVariant& value, Qt::CaseSensitivity cs) {
    return locate(fieldIndex(field), value, cs);
}

// ---------------------------------------------------------------------------------------------------
// Editing

void MemTable::append() {
    checkNotInHandler();
    // A row still being edited is posted first, so a loop of append() and setters needs just one
    // post() at its end.
    browse();
    // The block may move in memory when it grows, so a RowView taken earlier must not be used
    // afterwards.
    cells_.resize(cells_.size() + fields_.size()); // null cells, filled in place
    state_ = State::Insert;
}

void MemTable::edit() {
    if (state_ != State::Browse)
        return;
    ensureOrder();
    if (pos_ < 0)
        throw MemTableError(QStringLiteral("Нет текущей записи для правки"));
    cursorRow_ = order_[size_t(pos_)];
    const Cell* row = storedRow(size_t(cursorRow_));
    // The setters change this copy, which leaves the stored row as it was for cancel() and for
    // readers of rowAt() until post().
    pending_.assign(row, row + fields_.size());
    state_ = State::Edit;
}

void MemTable::post() {
    if (state_ == State::Browse)
        return;
    checkNotInHandler();
    // Without a filter or sort keys the visible order is the stored order, and new values cannot
    // change it; the full rebuild is then avoided.
    const bool reorders = filter_ || !resolvedKeys_.empty();
    if (state_ == State::Insert) {
        // The cells are already in the block: the row only starts to count.
        state_ = State::Browse;
        if (fields_.empty())
            ++fieldlessRows_;
        // Relies on the state having just been set to Browse, as storedRows() leaves out a row
        // still being appended. With five rows stored before, the new one is number 5.
        const int row = int(storedRows()) - 1;
        cursorRow_ = row;
        if (!reorders && !orderDirty_) {
            // Stored order, no filter: the new row simply goes last (keeps appending in a loop linear).
            order_.push_back(row);
            pos_ = int(order_.size()) - 1;
            eof_ = bof_ = false;
        } else {
            // The rebuild looks for cursorRow_, so the cursor lands on the new row wherever it is
            // sorted; if the filter hides the row, the cursor keeps its old place.
            invalidateOrder();
        }
    } else {
        std::move(pending_.begin(), pending_.end(), storedRow(size_t(cursorRow_)));
        if (reorders)
            invalidateOrder();
        else
            eof_ = bof_ = false;
    }
    pending_.clear();
    state_ = State::Browse;
}

void MemTable::cancel() {
    if (state_ != State::Browse)
        checkNotInHandler();
    // The appended row is the last in the block, so cutting off one row's width removes it; an
    // edited row needs only its copy cleared.
    if (state_ == State::Insert)
        cells_.resize(cells_.size() - fields_.size());
    pending_.clear();
    state_ = State::Browse;
}

void MemTable::deleteRow() {
    checkNotInHandler();
    // Deleting a row that was never posted just drops it and leaves the stored rows alone. For a
    // row under edit, the changes are discarded and the row itself is then deleted.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    cancel();
    ensureOrder();
    if (pos_ < 0)
        throw MemTableError(QStringLiteral("Нет текущей записи для удаления"));
    const int row = order_[size_t(pos_)];
    // The neighbour is picked in visible order, before the cells go: the next row, else the one
    // before, else -1 when the table becomes empty.
    int following = -1;
    if (pos_ + 1 < int(order_.size()))
        following = order_[size_t(pos_) + 1];
    else if (pos_ > 0)
        following = order_[size_t(pos_) - 1];
    if (fields_.empty()) {
        --fieldlessRows_;
    } else {
        const auto from = cells_.begin() + std::ptrdiff_t(size_t(row) * fields_.size());
        cells_.erase(from, from + std::ptrdiff_t(fields_.size()));
    }
    // Stored rows after the erased one move down by one. Deleting row 1 of 0, 1, 2 leaves the
    // cursor's row 2 as number 1; a neighbour stored earlier keeps its number.
    if (following > row)
        --following;
    cursorRow_ = following;
    // Needed even without a filter or sort keys, since the list still holds the old, unshifted row
    // numbers.
    invalidateOrder();
}

inline const FieldDef& MemTable::settableField(int field) const {
    // Outside an edit there is no pending row to write to, so the mode is checked first, then the
    // field number.
    if (state_ == State::Browse) [[unlikely]]
        notEditing();
    checkField(field);
    return fields_[size_t(field)];
}

inline const FieldDef& MemTable::typedField(int field, FieldType type, FieldType alsoType, FieldType valueType) const {
    const FieldDef& f = settableField(field);
    // Typed setters convert nothing: an integer given to a float field is refused here, while
    // setValue() would convert it. The second type lets both string types share one setter.
    if (f.type != type && f.type != alsoType) [[unlikely]]
        wrongType(f, typeName(valueType));
    return f;
}

inline void MemTable::store(int field, Cell cell) {
    // The cheap tests come first; the field's own flag is looked at only when the table has
    // handlers and they are enabled.
    if (Q_LIKELY(handlers_.byName.isEmpty()) || !handlers_.enabled || !hasAttachedHandler(field)) {
        pendingRow()[size_t(field)] = std::move(cell);
        return;
    }
    setValueRunningHandler(field, std::move(cell));
}

// A typed setter's value goes straight into its cell when no handler waits for it: no cell made and
// moved in between (a page of rows takes tens of these per row).
template <class T>
inline void MemTable::storeTyped(int field, T&& value) {
    if (Q_LIKELY(handlers_.byName.isEmpty()) || !handlers_.enabled || !hasAttachedHandler(field)) {
        pendingRow()[size_t(field)] = Cell(std::forward<T>(value));
        return;
    }
    setValueRunningHandler(field, Cell(std::in_place_type<std::decay_t<T>>, std::forward<T>(value)));
}

void MemTable::setValue(int field, const QVariant& value) {
    // Called for its checks alone, since convert() uses the field number unchecked. A failed
    // conversion raises before the cell is touched, so the old value stays.
    settableField(field);
    store(field, convert(field, value));
}

void MemTable::setInteger(int field, qint64 value) {
    typedField(field, FieldType::Integer, FieldType::Integer, FieldType::Integer);
    storeTyped(field, qint64(value));
}

void MemTable::setFloat(int field, double value) {
    const FieldDef& f = typedField(field, FieldType::Float, FieldType::Float, FieldType::Float);
    storeTyped(field, finiteValue(f, value));
}

void MemTable::setDateTime(int field, double dayCount) {
    const FieldDef& f = typedField(field, FieldType::DateTime, FieldType::DateTime, FieldType::DateTime);
    storeTyped(field, finiteValue(f, dayCount));
}

void MemTable::setBoolean(int field, bool value) {
    typedField(field, FieldType::Boolean, FieldType::Boolean, FieldType::Boolean);
    storeTyped(field, bool(value));
}

void MemTable::setString(int field, QString value) {
    const FieldDef& f = typedField(field, FieldType::String, FieldType::WideString, FieldType::String);
    cutToSize(f, value);
    storeTyped(field, std::move(value));
}

void MemTable::setStringUtf8(int field, std::string_view utf8) {
    const FieldDef& f = typedField(field, FieldType::String, FieldType::WideString, FieldType::String);
    // The prefix limits characters, not units: one outside the basic plane takes four bytes but
    // gives two UTF-16 units, so the decoded text can still be too long and is cut once more.
    QString value = fromUtf8(utf8.substr(0, size_t(utf8PrefixFor(utf8, f.size))));
    cutToSize(f, value);
    storeTyped(field, std::move(value));
}

// Kept out of setValue() so that the common path (no handler) stays small.
void MemTable::setValueRunningHandler(int field, Cell cell) {
    const QString key = fields_[size_t(field)].name.toLower();
    const auto it = handlers_.byName.constFind(key);
    // A handler that sets its own field only stores the value, which prevents endless recursion;
    // setting another field runs that field's handler inside this one. A paused handler is skipped
    // in the same way.
    if (it == handlers_.byName.cend() || handlers_.paused.contains(key) || handlers_.running.contains(key)) {
        pendingRow()[size_t(field)] = std::move(cell);
        return;
    }
    // A copy: the handler may detach or replace itself while it runs.
    const FieldChangeHandler handler = it.value();
    // The whole row is kept, not just this cell, because the handler may set other fields before
    // it fails.
    const Row before(pendingRow(), pendingRow() + fields_.size());
    pendingRow()[size_t(field)] = std::move(cell);
    handlers_.running.insert(key);
    ++handlers_.depth;
    try {
        handler(*this, field);
    } catch (...) {
        handlers_.running.remove(key);
        --handlers_.depth;
        // Takes back the new value and whatever the handler changed, so the caller sees a failed
        // set as no change. pendingRow() is asked again because the handler may have added a field
        // and so moved the cells; the size test leaves a row of another width alone.
        if (state_ != State::Browse && before.size() == fields_.size())
            std::copy(before.begin(), before.end(), pendingRow());
        throw;
    }
    handlers_.running.remove(key);
    --handlers_.depth;
}

QVariant MemTable::convertedValue(int field, const QVariant& value) const {
    checkField(field);
    return cellValue(convert(field, value));
}

// ---------------------------------------------------------------------------------------------------
// Field change handlers

bool MemTable::hasAttachedHandler(int field) {
    // One flag per field spares the setters a lower-case copy of the name and a hash lookup on
    // each value. The flags are rebuilt on the first use after fields or handlers change; pausing
    // does not affect them and is tested later by name.
    if (handlers_.attachedDirty) {
        handlers_.attached.assign(fields_.size(), 0);
        for (size_t i = 0; i < fields_.size(); ++i)
            handlers_.attached[i] = handlers_.byName.contains(fields_[i].name.toLower()) ? 1 : 0;
        handlers_.attachedDirty = false;
    }
    return handlers_.attached[size_t(field)] != 0;
}

QString MemTable::handlerKey(const QString& field) const {
    return fields_[size_t(fieldIndex(field))].name.toLower();
}

void MemTable::setFieldChangeHandler(const QString& field, FieldChangeHandler handler) {
    // The field must exist, otherwise this raises, while removing or pausing a handler accepts an
    // unknown name. An empty handler removes the present one.
    const QString key = handlerKey(field);
    if (handler)
        handlers_.byName.insert(key, std::move(handler));
    else
        handlers_.byName.remove(key);
    handlers_.attachedDirty = true;
}

void MemTable::clearFieldChangeHandler(const QString& field) {
    handlers_.byName.remove(field.trimmed().toLower());
    handlers_.attachedDirty = true;
}

bool MemTable::hasFieldChangeHandler(const QString& field) const {
    return handlers_.byName.contains(field.trimmed().toLower());
}

void MemTable::setFieldChangeHandlerEnabled(const QString& field, bool enabled) {
    // Pausing is kept apart from the handler itself, so it outlasts a replaced handler and can be
    // set before one is attached.
    const QString key = field.trimmed().toLower();
    if (enabled)
        handlers_.paused.remove(key);
    else
        handlers_.paused.insert(key);
}

bool MemTable::isFieldChangeHandlerEnabled(const QString& field) const {
    return !handlers_.paused.contains(field.trimmed().toLower());
}

// ---------------------------------------------------------------------------------------------------
// Row identity

int MemTable::storedIndexAt(int pos) const {
    // The stored number stays the same when the filter or order changes, so it can mark a row
    // across such a change and positionOfStored() finds it again. Deleting an earlier stored row
    // lowers it by one.
    ensureOrder();
    if (pos < 0 || pos >= int(order_.size()))
        throw MemTableError(QStringLiteral("Строка %1 вне диапазона").arg(pos));
    return order_[size_t(pos)];
}

int MemTable::positionOfStored(int stored) const {
    ensureOrder();
    const auto it = std::find(order_.begin(), order_.end(), stored);
    // -1 when the filter hides the row or no such row exists. The search is linear in the visible
    // rows.
    return it == order_.end() ? -1 : int(it - order_.begin());
}

Cell MemTable::convert(int field, const QVariant& value) const {
    const FieldDef& f = fields_[size_t(field)];
    // Null is accepted for every field type and skips all checks.
    if (!value.isValid() || value.isNull())
        return Cell();
    const int id = value.metaType().id();
    const bool isText = id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
    const bool isBool = id == QMetaType::Bool;
    const bool isFloat = id == QMetaType::Double || id == QMetaType::Float;
    const bool isInt = id == QMetaType::Int || id == QMetaType::UInt || id == QMetaType::LongLong ||
                       id == QMetaType::ULongLong || id == QMetaType::Long || id == QMetaType::ULong ||
                       id == QMetaType::Short || id == QMetaType::UShort || id == QMetaType::Char ||
                       id == QMetaType::SChar || id == QMetaType::UChar;
    const bool isDate = id == QMetaType::QDateTime || id == QMetaType::QDate;

    auto integerOf = [&]() -> qint64 {
        if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
            const qulonglong u = value.toULongLong();
            // The upper half of the unsigned range would turn negative as a qint64, so it is
            // refused; the limit is 9223372036854775807.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                badValue(f, value.toString());
            return qint64(u);
        }
        return value.toLongLong();
    };

    switch (f.type) {
    case FieldType::Integer: {
        if (isInt)
            return integerOf();
        if (isBool)
            return qint64(value.toBool() ? 1 : 0);
        if (isFloat) {
            const double d = value.toDouble();
            // Only whole numbers pass: 2.0 is stored as 2, but 2.5 is refused, so storing never
            // loses a fraction, unlike asInteger(), which rounds on reading.
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18)
                badValue(f, QString::number(d, 'g', 17));
            return qint64(d);
        }
        if (isText) {
            if (const auto v = parseInteger(value.toString()))
                return *v;
            badValue(f, value.toString());
        }
        break;
    }
    case FieldType::Float:
    case FieldType::DateTime: {
        if (isFloat)
            return finiteValue(f, value.toDouble());
        if (isInt)
            return double(integerOf());
        // A truth value is a number but no date, so for a date-time field it falls through to
        // wrongType() at the end.
        if (f.type == FieldType::Float && isBool)
            return value.toBool() ? 1.0 : 0.0;
        if (f.type == FieldType::DateTime && isDate) {
            if (id == QMetaType::QDate) {
                const QDate d = value.toDate();
                if (!d.isValid())
                    badValue(f, value.toString());
                return toDayCount(d);
            }
            const QDateTime dt = value.toDateTime();
            if (!dt.isValid())
                badValue(f, value.toString());
            return toDayCount(dt);
        }
        if (isText) {
            // A text is first tried as a number, for date-time fields as well, so "45322.5" is a
            // day count; only then is it read as an ISO date. "2024-01-31T12:00:00" gives the same
            // 45322.5.
            if (const auto v = parseDouble(value.toString()))
                return *v;
            if (f.type == FieldType::DateTime) {
                const QDateTime dt = QDateTime::fromString(value.toString().trimmed(), Qt::ISODate);
                if (dt.isValid())
                    return toDayCount(dt);
            }
            badValue(f, value.toString());
        }
        break;
    }
    case FieldType::Boolean: {
        if (isBool)
            return value.toBool();
        if (isInt)
            return integerOf() != 0;
        if (isFloat)
            return value.toDouble() != 0.0;
        if (isText) {
            if (const auto v = parseBoolean(value.toString()))
                return *v;
            badValue(f, value.toString());
        }
        break;
    }
    case FieldType::String:
    case FieldType::WideString: {
        QString s;
        // Written with a dot whatever the system's language, and with just the digits needed to
        // get the same number back, unlike floatText(), which is meant for display.
        if (isFloat)
            s = QLocale::c().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        else if (isText || isInt || isBool || isDate)
            s = value.toString();
        else
            break;
        cutToSize(f, s);
        return s;
    }
    }
    // Reached by the cases that broke out of the switch: the value's type has no conversion to
    // this field.
    wrongType(f, QString::fromLatin1(value.metaType().name()));
}

// ---------------------------------------------------------------------------------------------------
// Filter and index

void MemTable::setFilter(Filter filter) {
    // Posts under the old filter first; the new one then takes effect at the next read. An empty
    // filter shows every row.
    browse();
    filter_ = std::move(filter);
    invalidateOrder();
}

void MemTable::refilter() {
    // For a filter whose outcome depends on something outside the table: the table cannot notice
    // such a change, so the caller has to announce it.
    browse();
    invalidateOrder();
}

void MemTable::setIndex(const std::vector<SortKey>& keys) {
    browse();
    // All names are resolved before anything is replaced, so an unknown field raises and leaves
    // the old index in force. The names are kept beside the numbers because copyFrom() must
    // resolve them again in the other table's structure. An empty list brings back the stored
    // order.
    std::vector<ResolvedKey> resolved;
    for (const SortKey& k : keys)
        resolved.push_back({fieldIndex(k.field), k.descending, k.caseInsensitive});
    indexKeys_ = keys;
    resolvedKeys_ = std::move(resolved);
    invalidateOrder();
}

} // namespace vemlo
