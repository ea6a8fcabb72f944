#pragma once
// An in-memory table with named, typed fields, a cursor, a filter and an index order.
//
// A MemTable is a value: copying it copies its rows (strings are implicitly shared, so a copy is cheap
// and safe to hand from a worker thread to the user-interface thread, as long as each thread then works
// on its own copy). It is not thread-safe: one thread at a time.
//
// Rows are appended or edited through a pending row buffer: append()/edit() open it, setValue() fills
// it, post() makes it part of the table, cancel() drops it. Moving the cursor, changing the filter or the
// index posts a pending row first, as data sets do.
//
// Field names are matched without regard to case. A name is resolved with a hash look-up; code that
// reads many rows resolves its names once with fieldIndex() and reads by index.
//
// Field change handlers (like a data set's field OnChange) run after a value has been set into a field
// of the pending row, whoever set it: an editor through the edit model or the screen's own code. A
// handler may set other fields, whose handlers then run in turn; while a field's handler runs, setting
// that same field again stores the value without running its handler again, so handlers that set each
// other's fields end. A handler that throws leaves the pending row as it was before the setValue() that
// started it, and the error goes to that setValue()'s caller. A handler may not post, cancel or move the
// cursor of its own table (MemTableError). Handlers are not part of the table's value: a copy starts
// without handlers, and assigning to a table (or copyFrom()) keeps the destination's handlers, so a
// worker's copy never runs a screen's handler and a screen's table keeps its handlers across a reload.
//
// Date-times are stored as day counts (double, days since 30 December 1899, see data/DayCount.h), the
// same form as in the server records; a QDateTime or QDate set into a DateTime field is converted.
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vemlo {

// A misuse of a table (unknown field, no current row, a value that does not fit its field). The data
// layer stands below the transport, so this is a plain std::runtime_error: callers that tell transport
// and server faults apart treat it, like every other std::exception, as "any other error". what() is
// the Russian text in UTF-8.
class MemTableError : public std::runtime_error {
public:
    explicit MemTableError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit MemTableError(const std::string& utf8Message) : std::runtime_error(utf8Message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

enum class FieldType { Integer, Float, String, WideString, DateTime, Boolean };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0; // characters, for String and WideString; longer texts are cut to this size
};

class MemTable;

namespace detail {

// One value of a table: null, an integer, a number (also a date-time), a flag or a text, in that order
// (the order of the sort). A tagged union of its own rather than std::variant: a page holds hundreds of
// thousands of these, and making, moving or dropping one that holds no text is a few inline steps.
class Cell {
public:
    enum Kind : unsigned char { Null, Integer, Float, Boolean, Text };

    Cell() noexcept : i_(0), kind_(Null) {}
    Cell(qint64 v) noexcept : i_(v), kind_(Integer) {}
    Cell(double v) noexcept : d_(v), kind_(Float) {}
    Cell(bool v) noexcept : b_(v), kind_(Boolean) {}
    template <class P>
    Cell(P*) = delete; // a pointer is no flag
    Cell(const QString& v) : s_(v), kind_(Text) {}
    Cell(QString&& v) noexcept : s_(std::move(v)), kind_(Text) {}
    template <class T, class V>
    Cell(std::in_place_type_t<T>, V&& v) : Cell(T(std::forward<V>(v))) {}

    Cell(const Cell& o) : kind_(o.kind_) {
        if (kind_ == Text)
            new (&s_) QString(o.s_);
        else
            i_ = o.i_; // every other kind fits in the integer's bytes
    }
    Cell(Cell&& o) noexcept : kind_(o.kind_) {
        if (kind_ == Text)
            new (&s_) QString(std::move(o.s_));
        else
            i_ = o.i_;
    }
    Cell& operator=(const Cell& o) {
        if (this != &o) {
            if (kind_ == Text && o.kind_ == Text) {
                s_ = o.s_;
            } else {
                this->~Cell();
                new (this) Cell(o);
            }
        }
        return *this;
    }
    Cell& operator=(Cell&& o) noexcept {
        if (this != &o) {
            this->~Cell();
            new (this) Cell(std::move(o));
        }
        return *this;
    }
    ~Cell() {
        if (kind_ == Text)
            s_.~QString();
    }

    Kind index() const { return kind_; }
    template <class T>
    bool holds() const {
        return kind_ == kindOf<T>();
    }
    template <class T>
    const T* getIf() const {
        return holds<T>() ? &ref<T>() : nullptr;
    }
    template <class T>
    const T& get() const {
        return ref<T>();
    }

private:
    template <class T>
    static constexpr Kind kindOf() {
        if constexpr (std::is_same_v<T, std::monostate>)
            return Null;
        else if constexpr (std::is_same_v<T, qint64>)
            return Integer;
        else if constexpr (std::is_same_v<T, double>)
            return Float;
        else if constexpr (std::is_same_v<T, bool>)
            return Boolean;
        else {
            static_assert(std::is_same_v<T, QString>);
            return Text;
        }
    }
    template <class T>
    const T& ref() const {
        if constexpr (std::is_same_v<T, qint64>)
            return i_;
        else if constexpr (std::is_same_v<T, double>)
            return d_;
        else if constexpr (std::is_same_v<T, bool>)
            return b_;
        else
            return s_;
    }

    union {
        qint64 i_;
        double d_;
        bool b_;
        QString s_;
    };
    Kind kind_;
};

using Row = std::vector<Cell>;
} // namespace detail

// Read access to one row (a stored row or the pending row). Valid until the table changes.
class RowView {
public:
    RowView(const MemTable* table, const detail::Cell* row) : table_(table), row_(row) {}

    bool isNull(int field) const;
    QVariant value(int field) const;
    qint64 asInteger(int field) const;
    double asFloat(int field) const;
    QString asString(int field) const;
    bool asBoolean(int field) const;
    double asDateTime(int field) const;

private:
    const detail::Cell& cell(int field) const;
    const MemTable* table_;
    const detail::Cell* row_; // the row's first cell; null: no row (empty table), every value reads as null
};

class MemTable {
public:
    enum class State { Browse, Insert, Edit };

    struct SortKey {
        QString field;
        bool descending = false;
        bool caseInsensitive = false;
    };

    // The filter sees each stored row; rows for which it returns false are hidden from the cursor,
    // rowCount(), rowAt() and the grid model.
    using Filter = std::function<bool(const RowView&)>;

    MemTable() = default;

    // --- structure ---------------------------------------------------------------------------------
    // Adding a field to a table that has rows gives every row a null value for it.
    int addField(const QString& name, FieldType type, int size = 0);
    int addInteger(const QString& name) { return addField(name, FieldType::Integer); }
    int addFloat(const QString& name) { return addField(name, FieldType::Float); }
    int addString(const QString& name, int size = 20) { return addField(name, FieldType::String, size); }
    int addWideString(const QString& name, int size = 20) { return addField(name, FieldType::WideString, size); }
    int addDateTime(const QString& name) { return addField(name, FieldType::DateTime); }
    int addBoolean(const QString& name) { return addField(name, FieldType::Boolean); }

    int fieldCount() const { return int(fields_.size()); }
    const FieldDef& field(int index) const;
    // Index of the named field; MemTableError when the table has no such field.
    int fieldIndex(const QString& name) const;
    // Index of the named field, or -1.
    int findField(const QString& name) const;

    // --- contents ----------------------------------------------------------------------------------
    // Deletes every row (the structure, filter and index stay); a pending row is dropped.
    void clear();
    // Room for n stored rows, so that filling a table of a known size does not move its rows.
    void reserve(int n) { cells_.reserve(size_t(std::max(n, 0)) * fields_.size()); }
    // Replaces structure and rows by those of other (a pending row of other is not copied). This
    // table keeps its own filter and index order; the index is resolved again by field name.
    void copyFrom(const MemTable& other);

    // Number of visible rows (those passing the filter).
    int rowCount() const;
    bool isEmpty() const { return rowCount() == 0; }
    // Number of stored rows, filtered or not.
    int storedRowCount() const { return int(storedRows()); }

    // Visible row at position pos (0 .. rowCount()-1) in index order.
    RowView rowAt(int pos) const;
    QVariant valueAt(int pos, int field) const { return rowAt(pos).value(field); }

    // --- cursor --------------------------------------------------------------------------------------
    // As in data sets: next() on the last row sets eof() and stays on that row; an empty table has
    // eof() and bof() set and no current row (values read as null, editing is an error).
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;
    // Moves to the visible row at pos; false (cursor unchanged) when pos is out of range.
    bool moveTo(int pos);
    // Position of the current row, -1 when there is none.
    int recNo() const;
    bool hasCurrent() const { return recNo() >= 0; }

    // Moves to the first visible row (in index order) whose fields equal the values; false and the
    // cursor unchanged when there is none. Values are converted to the field types first.
    bool locate(int field, const QVariant& value, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    bool locate(const QString& field, const QVariant& value, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    bool locate(const std::vector<int>& fields, const QVariantList& values, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // Like locate() without moving: the position of the row, or -1.
    int find(const std::vector<int>& fields, const QVariantList& values, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;

    // --- editing -------------------------------------------------------------------------------------
    State state() const { return state_; }
    // Opens a new pending row (all fields null); post() adds it as the last stored row and makes it
    // the current row.
    void append();
    // Opens the current row for editing; MemTableError when there is none.
    void edit();
    void post();
    void cancel();
    // Deletes the current row; the cursor goes to the row that followed it (or the new last row).
    void deleteRow();

    // Sets a field of the pending row and runs the field's change handler; MemTableError when no row is
    // open or the value does not fit the field type (a text that is not a number into a number field, a
    // fraction into an Integer): the row is then unchanged.
    void setValue(int field, const QVariant& value);
    void setValue(const QString& field, const QVariant& value) { setValue(fieldIndex(field), value); }
    void setNull(int field) { setValue(field, QVariant()); }
    // Typed setters: the value goes into the cell as it is, without a QVariant or a conversion, with
    // every other rule of setValue() (an open row, the field's number, the size cut, the change
    // handlers). Each takes only fields of its own type (setString: String and WideString) and raises
    // MemTableError for another. setFloat and setDateTime refuse a value that is not finite.
    void setInteger(int field, qint64 value);
    void setFloat(int field, double value);
    void setDateTime(int field, double dayCount);
    void setBoolean(int field, bool value);
    void setString(int field, QString value);
    // UTF-8 bytes (a server text), decoded once; a text longer than the field is cut before decoding.
    void setStringUtf8(int field, std::string_view utf8);
    // The value as the field would store it (a QDate as a day count, a text cut to the field's size);
    // MemTableError when it does not fit. Sets nothing: editors check an entry before opening a row.
    QVariant convertedValue(int field, const QVariant& value) const;

    // --- field change handlers (see the note at the top) ----------------------------------------------
    using FieldChangeHandler = std::function<void(MemTable& table, int field)>;
    // Attaches the handler of a field (replacing one attached before); MemTableError when the table has
    // no such field. An empty function detaches.
    void setFieldChangeHandler(const QString& field, FieldChangeHandler handler);
    void clearFieldChangeHandler(const QString& field);
    bool hasFieldChangeHandler(const QString& field) const;
    // Detaches a field's handler for a while without dropping it (see FieldChangeHandlerPause). The flag
    // is kept apart from the handler: a handler attached while its field is paused waits for the resume.
    void setFieldChangeHandlerEnabled(const QString& field, bool enabled);
    bool isFieldChangeHandlerEnabled(const QString& field) const;
    // All handlers at once, e.g. while a record is loaded.
    void setFieldChangeHandlersEnabled(bool enabled) { handlers_.enabled = enabled; }
    bool fieldChangeHandlersEnabled() const { return handlers_.enabled; }
    // True while a change handler of this table runs.
    bool inFieldChangeHandler() const { return handlers_.depth > 0; }

    // --- values of the current row (or of the pending row while one is open) ---------------------------
    RowView current() const;
    bool isNull(int field) const { return current().isNull(field); }
    QVariant value(int field) const { return current().value(field); }
    QVariant value(const QString& field) const { return current().value(fieldIndex(field)); }
    qint64 asInteger(int field) const { return current().asInteger(field); }
    qint64 asInteger(const QString& field) const { return current().asInteger(fieldIndex(field)); }
    double asFloat(int field) const { return current().asFloat(field); }
    double asFloat(const QString& field) const { return current().asFloat(fieldIndex(field)); }
    QString asString(int field) const { return current().asString(field); }
    QString asString(const QString& field) const { return current().asString(fieldIndex(field)); }
    bool asBoolean(int field) const { return current().asBoolean(field); }
    bool asBoolean(const QString& field) const { return current().asBoolean(fieldIndex(field)); }
    double asDateTime(int field) const { return current().asDateTime(field); }
    double asDateTime(const QString& field) const { return current().asDateTime(fieldIndex(field)); }

    // --- filter and index order ----------------------------------------------------------------------
    void setFilter(Filter filter);
    void clearFilter() { setFilter({}); }
    bool hasFilter() const { return bool(filter_); }
    // Call after something the filter depends on (outside the table) has changed.
    void refilter();

    // Visible rows are ordered by these keys (stable: equal keys keep their stored order); nulls sort
    // first (last when descending). An empty list means stored order. The cursor stays on its row.
    void setIndex(const std::vector<SortKey>& keys);
    void clearIndex() { setIndex({}); }
    const std::vector<SortKey>& index() const { return indexKeys_; }
    // Whether posting an edit may move or hide rows (a filter or an index is set).
    bool reordersOnPost() const { return bool(filter_) || !resolvedKeys_.empty(); }

    // --- row identity ----------------------------------------------------------------------------------
    // Stored-row number of the visible row at pos (stable while no row is deleted), and back (-1 when
    // that row is hidden). Lets an editor find its row again after a post has reordered the table.
    int storedIndexAt(int pos) const;
    int positionOfStored(int stored) const;

private:
    friend class RowView;
    struct ResolvedKey {
        int field;
        bool descending;
        bool caseInsensitive;
    };

    // The handlers belong to the table object, not to its value: see the note at the top.
    struct Handlers {
        QHash<QString, FieldChangeHandler> byName; // lower-cased field name -> handler
        QSet<QString> paused;                       // fields whose handler is detached for a while
        QSet<QString> running;                      // fields whose handler is on the stack
        bool enabled = true;
        int depth = 0;
        // Per field index: whether a handler is attached; rebuilt after a change of handlers or fields,
        // so a setValue() of a field without one costs no name look-up.
        std::vector<char> attached;
        bool attachedDirty = true;

        Handlers() = default;
        Handlers(const Handlers&) {}
        Handlers(Handlers&&) noexcept = default;
        // The destination keeps its handlers; its fields may have changed.
        Handlers& operator=(const Handlers&) {
            attachedDirty = true;
            return *this;
        }
        Handlers& operator=(Handlers&&) noexcept {
            attachedDirty = true;
            return *this;
        }
    };

    detail::Cell convert(int field, const QVariant& value) const;
    // The checks of every setter (an open row, the field's number); the field's definition.
    const FieldDef& settableField(int field) const;
    // The field's definition when it has one of the types (a typed setter's check).
    const FieldDef& typedField(int field, FieldType type, FieldType alsoType, FieldType valueType) const;
    // Stores a converted cell into the pending row and runs the field's handler.
    void store(int field, detail::Cell cell);
    template <class T>
    void storeTyped(int field, T&& value);
    void checkNotInHandler() const;
    QString handlerKey(const QString& field) const;
    bool hasAttachedHandler(int field);
    [[gnu::noinline]] void setValueRunningHandler(int field, detail::Cell cell);
    void checkField(int field) const {
        if (field < 0 || field >= int(fields_.size())) [[unlikely]]
            fieldOutOfRange(field);
    }
    [[noreturn, gnu::cold]] void fieldOutOfRange(int field) const;
    [[noreturn, gnu::cold]] void notEditing() const;
    void browse(); // posts a pending row
    void ensureOrder() const;
    void invalidateOrder();
    bool rowMatches(const detail::Cell* row, const std::vector<int>& fields,
                    const std::vector<detail::Cell>& keys, bool caseInsensitive) const;

    std::vector<FieldDef> fields_;
    QHash<QString, int> byName_; // lower-cased name -> index
    // The stored rows' cells in one block, row after row (fieldCount() cells each): filling a page takes no
    // allocation per row, and dropping it one free.
    std::vector<detail::Cell> cells_;
    // An appended row is filled where it will stay: while the state is Insert, the last fieldCount() cells of
    // the block are the pending row, not a stored one.
    std::size_t fieldlessRows_ = 0; // the rows of a table without fields
    std::size_t storedRows() const {
        return fields_.empty() ? fieldlessRows_ : cells_.size() / fields_.size() - (state_ == State::Insert ? 1 : 0);
    }
    detail::Cell* pendingRow() {
        return state_ == State::Insert ? cells_.data() + (cells_.size() - fields_.size()) : pending_.data();
    }
    const detail::Cell* pendingRow() const { return const_cast<MemTable*>(this)->pendingRow(); }
    const detail::Cell* storedRow(std::size_t row) const { return cells_.data() + row * fields_.size(); }
    detail::Cell* storedRow(std::size_t row) { return cells_.data() + row * fields_.size(); }

    Filter filter_;
    std::vector<SortKey> indexKeys_;
    std::vector<ResolvedKey> resolvedKeys_;

    // Visible stored-row numbers in index order; rebuilt lazily after a change.
    mutable std::vector<int> order_;
    mutable bool orderDirty_ = false;
    // The cursor: position in order_; after a change it is re-found through the stored row number.
    mutable int pos_ = -1;
    mutable int cursorRow_ = -1; // stored row at the cursor, -1 when none
    mutable bool eof_ = true;
    mutable bool bof_ = true;

    State state_ = State::Browse;
    detail::Row pending_; // the row being edited (an appended row is in the block)
    Handlers handlers_;
};

// Detaches one field's change handler for the life of the guard (an operation that writes the field
// itself), then puts back the state it had.
class FieldChangeHandlerPause {
public:
    FieldChangeHandlerPause(MemTable& table, const QString& field)
        : table_(table), field_(field), wasEnabled_(table.isFieldChangeHandlerEnabled(field)) {
        table_.setFieldChangeHandlerEnabled(field_, false);
    }
    ~FieldChangeHandlerPause() { table_.setFieldChangeHandlerEnabled(field_, wasEnabled_); }
    FieldChangeHandlerPause(const FieldChangeHandlerPause&) = delete;
    FieldChangeHandlerPause& operator=(const FieldChangeHandlerPause&) = delete;

private:
    MemTable& table_;
    QString field_;
    bool wasEnabled_;
};

} // namespace vemlo
