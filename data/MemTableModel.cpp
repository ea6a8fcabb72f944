/*
 * Shows a MemTable to Qt views through a configurable list of columns. columns_ keeps the
 * definitions in the order they were added, and visible_ lists the indexes of those shown; a model
 * column number is a position in visible_. rows_ is the row count announced to the views, re-read
 * only by reset(), so changes that add, remove or move rows belong inside reset(), while plain
 * value changes need just the change notifications. data() goes from column to field to value,
 * then through the column's formatter or the default text. The selection helpers move the table's
 * current record together with the view's.
 */
#include "data/MemTableModel.h"

#include "data/DayCount.h"

#include <QDebug>
#include <QItemSelectionModel>
#include <QLocale>

#include <cmath>

namespace vemlo {

// The table must exist already, since its row count is read here; Q_ASSERT checks the pointer in
// debug builds only.
MemTableModel::MemTableModel(MemTable* table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), numbers_(QLocale::system()) {
    Q_ASSERT(table_);
    // Numbers use the system's decimal sign but no thousands separator: 1234567.5 keeps its seven
    // digits together.
    numbers_.setNumberOptions(QLocale::OmitGroupSeparator);
    rows_ = table_->rowCount();
}

// Ignores case and returns an index into columns_, not a model column. addColumn() refuses a
// second definition of a field, so at most one can match.
int MemTableModel::definitionOf(const QString& field) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// With visible_ = {0, 2, 3}, definition 2 is model column 1, and the hidden definition 1 gives -1.
int MemTableModel::modelColumnOfDefinition(int def) const {
    for (size_t c = 0; c < visible_.size(); ++c) {
        if (visible_[c] == def)
            return int(c);
    }
    return -1;
}

// The pointer leads into columns_, so it must not be kept across addColumn(), which may move the
// elements.
const MemTableModel::Column* MemTableModel::columnAt(int modelColumn) const {
    if (modelColumn < 0 || modelColumn >= int(visible_.size()))
        return nullptr;
    return &columns_[size_t(visible_[size_t(modelColumn)])];
}

// Returns the new model column, or -1 for a hidden one. Both checks run before anything is stored,
// so a throw leaves the columns as they were.
int MemTableModel::addColumn(const QString& field, const QString& caption, bool visible, Formatter formatter) {
    if (definitionOf(field) >= 0)
        throw MemTableError(QStringLiteral("Столбец поля «%1» уже есть").arg(field));
    Column col{field, caption, visible, std::move(formatter), 0, table_->findField(field)};
    // A table without fields is accepted: the index stays -1 until resolveFields() looks the name
    // up again during a reset.
    if (col.fieldIndex < 0 && table_->fieldCount() > 0)
        throw MemTableError(QStringLiteral("Поле «%1» не найдено").arg(field));
    columns_.push_back(std::move(col));
    if (!visible)
        return -1;
    const int modelColumn = int(visible_.size());
    beginInsertColumns(QModelIndex(), modelColumn, modelColumn);
    // The newest definition has the highest index, so appending it keeps visible_ in ascending
    // order.
    visible_.push_back(int(columns_.size()) - 1);
    endInsertColumns();
    return modelColumn;
}

void MemTableModel::setColumnVisible(const QString& field, bool visible) {
    const int def = definitionOf(field);
    if (def < 0)
        throw MemTableError(QStringLiteral("Столбца поля «%1» нет").arg(field));
    Column& col = columns_[size_t(def)];
    if (col.visible == visible)
        return;
    if (!visible) {
        // The visible flag and membership in visible_ change together, so a column flagged visible
        // is found here and c is not -1.
        const int c = modelColumnOfDefinition(def);
        beginRemoveColumns(QModelIndex(), c, c);
        visible_.erase(visible_.begin() + c);
        col.visible = false;
        endRemoveColumns();
        return;
    }
    // Keep the definition order among the visible columns.
    int c = 0;
    // With visible_ = {0, 3} and def = 2 the loop stops at c = 1, and the insertion gives {0, 2,
    // 3}.
    while (c < int(visible_.size()) && visible_[size_t(c)] < def)
        ++c;
    beginInsertColumns(QModelIndex(), c, c);
    visible_.insert(visible_.begin() + c, def);
    col.visible = true;
    endInsertColumns();
}

void MemTableModel::setCaption(const QString& field, const QString& caption) {
    const int def = definitionOf(field);
    if (def < 0)
        throw MemTableError(QStringLiteral("Столбца поля «%1» нет").arg(field));
    columns_[size_t(def)].caption = caption;
    // A hidden column keeps the new caption for when it is shown; there is just no header section
    // to refresh yet.
    const int c = modelColumnOfDefinition(def);
    if (c >= 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, c, c);
}

void MemTableModel::setFormatter(const QString& field, Formatter formatter) {
    const int def = definitionOf(field);
    if (def < 0)
        throw MemTableError(QStringLiteral("Столбца поля «%1» нет").arg(field));
    columns_[size_t(def)].formatter = std::move(formatter);
    const int c = modelColumnOfDefinition(def);
    // Without the row test an empty model would announce a range ending at row -1.
    if (c >= 0 && rows_ > 0)
        Q_EMIT dataChanged(index(0, c), index(rows_ - 1, c), {Qt::DisplayRole});
}

// Takes Qt alignment flags as an int; 0 returns the column to the default by field type that
// data() works out.
void MemTableModel::setAlignment(const QString& field, int alignment) {
    const int def = definitionOf(field);
    if (def < 0)
        throw MemTableError(QStringLiteral("Столбца поля «%1» нет").arg(field));
    columns_[size_t(def)].alignment = alignment;
    const int c = modelColumnOfDefinition(def);
    if (c >= 0 && rows_ > 0)
        Q_EMIT dataChanged(index(0, c), index(rows_ - 1, c), {Qt::TextAlignmentRole});
}

// The callback receives a model row and a model column, so its column numbers shift as columns are
// shown or hidden; fieldNameOfColumn() turns them into names.
void MemTableModel::setStyleCallback(StyleCallback callback) {
    style_ = std::move(callback);
    valuesChanged();
}

int MemTableModel::columnOfField(const QString& field) const {
    const int def = definitionOf(field);
    return def < 0 ? -1 : modelColumnOfDefinition(def);
}

// -1 can mean either that there is no such column or that its field is not in the table, so
// callers must test it before indexing a field.
int MemTableModel::fieldIndexOfColumn(int column) const {
    const Column* col = columnAt(column);
    return col ? col->fieldIndex : -1;
}

QString MemTableModel::fieldNameOfColumn(int column) const {
    const Column* col = columnAt(column);
    return col ? col->field : QString();
}

QStringList MemTableModel::visibleFields() const {
    QStringList out;
    for (int def : visible_)
        out << columns_[size_t(def)].field;
    return out;
}

// A lost field is logged rather than thrown, because this runs between beginResetModel() and
// endResetModel(). The column stays, its index is -1 and its cells come out empty.
void MemTableModel::resolveFields() {
    for (Column& col : columns_) {
        col.fieldIndex = table_->findField(col.field);
        if (col.fieldIndex < 0 && table_->fieldCount() > 0)
            qWarning("MemTableModel: the table has no field %s", qPrintable(col.field));
    }
}

// ---------------------------------------------------------------------------------------------------
// Notifications

void MemTableModel::reset(const std::function<void()>& change) {
    // The change runs inside the reset so that views do not read rows while they are being
    // replaced.
    beginResetModel();
    if (change) {
        try {
            change();
        } catch (...) {
            // The change may have done part of its work before failing, so fields and row count
            // are read again. Without endResetModel() here the views would be left in the middle
            // of a reset.
            resolveFields();
            rows_ = table_->rowCount();
            endResetModel();
            throw;
        }
    }
    resolveFields();
    rows_ = table_->rowCount();
    endResetModel();
}

void MemTableModel::columnChanged(const QString& field) {
    const int c = columnOfField(field);
    if (c < 0 || rows_ == 0)
        return;
    Q_EMIT dataChanged(index(0, c), index(rows_ - 1, c));
}

// Rows outside the announced range are ignored, so callers may pass a record number without
// checking it.
void MemTableModel::rowChanged(int row) {
    if (row < 0 || row >= rows_ || visible_.empty())
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, int(visible_.size()) - 1));
}

// Does not re-read the row count; it suits changes of value or style where the rows stay in place.
void MemTableModel::valuesChanged() {
    if (rows_ == 0 || visible_.empty())
        return;
    Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, int(visible_.size()) - 1));
}

// ---------------------------------------------------------------------------------------------------
// Selection

int MemTableModel::rowOfKey(const QStringList& fields, const QVariantList& values) const {
    // The indexes follow the order of fields, so values must be given in that same order.
    std::vector<int> idx;
    idx.reserve(size_t(fields.size()));
    for (const QString& f : fields)
        idx.push_back(table_->fieldIndex(f));
    const int row = table_->find(idx, values);
    // A row the views have not been told about counts as not found; a negative result also passes
    // this test and is returned as it is.
    return row < rows_ ? row : -1;
}

// A row that cannot be selected clears the selection, so the view does not go on showing an old
// row as the chosen one.
bool MemTableModel::selectRow(QItemSelectionModel* selection, int row) {
    if (row < 0 || row >= rows_ || row >= table_->rowCount() || visible_.empty()) {
        if (selection)
            selection->clear();
        return false;
    }
    // The table moves first, so slots reacting to the new current index already find the matching
    // record in it.
    table_->moveTo(row);
    if (selection) {
        // Column 0 only anchors the index; the Rows flag extends the selection to the whole row.
        selection->setCurrentIndex(index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    return true;
}

bool MemTableModel::selectByKey(QItemSelectionModel* selection, const QStringList& fields,
                                const QVariantList& values) {
    return selectRow(selection, rowOfKey(fields, values));
}

bool MemTableModel::resetKeepingSelection(QItemSelectionModel* selection, const QStringList& keyFields,
                                          const std::function<void()>& change) {
    // The row is remembered by key values because its number may differ afterwards: if the row
    // with key 42 goes from 5 to 2, row 2 is selected. An exception from the change passes
    // through, and the selection is then not restored.
    QVariantList key;
    int before = -1;
    // The view's current row takes precedence; the table's own record is used when there is no
    // selection model or it has no current index.
    if (selection && selection->currentIndex().isValid())
        before = selection->currentIndex().row();
    else if (table_->hasCurrent())
        before = table_->recNo();
    if (before >= 0 && before < table_->rowCount()) {
        const RowView row = table_->rowAt(before);
        for (const QString& f : keyFields)
            key << row.value(table_->fieldIndex(f));
    }
    reset(change);
    // There was no usable row before, or no key fields were given, so there is nothing to look
    // for.
    if (key.isEmpty()) {
        if (selection)
            selection->clear();
        return false;
    }
    return selectByKey(selection, keyFields, key);
}

// ---------------------------------------------------------------------------------------------------
// QAbstractItemModel

int MemTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0. The announced count is returned rather
    // than the table's live one, because Qt requires it to stay the same between notifications.
    return parent.isValid() ? 0 : rows_;
}

int MemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(visible_.size());
}

QString MemTableModel::defaultText(int fieldIndex, const QVariant& value) const {
    if (!value.isValid())
        return QString();
    switch (table_->field(fieldIndex).type) {
    case FieldType::Integer:
        return QString::number(value.toLongLong());
    case FieldType::Float:
        // The 'f' format avoids exponents, and the shortest precision prints just the digits
        // needed to read the same number back.
        return numbers_.toString(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    case FieldType::DateTime: {
        const double days = value.toDouble();
        const QDateTime dt = fromDayCount(days);
        // A whole day count carries no time part: 45000 shows the date alone, 45000.5 the time as
        // well.
        if (days == std::floor(days))
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        return dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    case FieldType::Boolean:
        return QString(); // shown through the check state
    case FieldType::String:
    case FieldType::WideString:
        return value.toString();
    }
    return QString();
}

// Pending values are visible only in the row open for editing. During an insert every row reads
// its stored values, as the state is not Edit.
QVariant MemTableModel::fieldValue(int row, int field) const {
    if (table_->state() == MemTable::State::Edit && table_->recNo() == row)
        return table_->value(field);
    return table_->valueAt(row, field);
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this || index.parent().isValid())
        return QVariant();
    const Column* col = columnAt(index.column());
    const int row = index.row();
    // The table may have shrunk since the last reset while views still ask for the old rows.
    if (!col || row >= table_->rowCount())
        return QVariant();
    // Formatters and style callbacks are the screens' code; an exception must not unwind through Qt.
    try {
        switch (role) {
        case FieldIndexRole:
            return col->fieldIndex;
        case Qt::DisplayRole:
        case RawValueRole:
        case Qt::CheckStateRole: {
            if (col->fieldIndex < 0)
                return QVariant();
            const QVariant value = fieldValue(row, col->fieldIndex);
            const bool isBoolean = table_->field(col->fieldIndex).type == FieldType::Boolean;
            if (role == RawValueRole)
                return value;
            if (role == Qt::CheckStateRole) {
                // A valid value here would make views draw a check box in a cell that is not
                // Boolean.
                if (!isBoolean)
                    return QVariant();
                return value.toBool() ? Qt::Checked : Qt::Unchecked;
            }
            // The formatter replaces the default text for any field type, so a Boolean column can
            // show words next to its check box.
            if (col->formatter)
                return col->formatter(*table_, row, value);
            return defaultText(col->fieldIndex, value);
        }
        case Qt::TextAlignmentRole: {
            if (col->alignment != 0)
                return col->alignment;
            // A column without a field in the table is aligned like text.
            const FieldType type = col->fieldIndex >= 0 ? table_->field(col->fieldIndex).type : FieldType::String;
            const bool numeric = type == FieldType::Integer || type == FieldType::Float;
            return int((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
        case Qt::FontRole: {
            if (!style_)
                return QVariant();
            // Runs separately for each of the three roles, so painting one cell can call it three
            // times; it should stay cheap.
            const CellStyle s = style_(row, index.column());
            return role == Qt::BackgroundRole ? s.background : role == Qt::ForegroundRole ? s.foreground : s.font;
        }
        default:
            return QVariant();
        }
    } catch (const std::exception& e) {
        // The failing cell is left blank and the rest of the view still paints.
        qWarning("MemTableModel: %s", e.what());
        return QVariant();
    }
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        const Column* col = columnAt(section);
        return col ? QVariant(col->caption) : QVariant();
    }
    if (section < 0 || section >= rows_)
        return QVariant();
    // Row headers count from 1: model row 0 is labelled 1.
    return section + 1;
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return Qt::NoItemFlags;
    // No edit or check flag is given at this level, so the cells take no entries;
    // MemTableEditModel::flags() builds on this result.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace vemlo
