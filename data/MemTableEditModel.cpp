/*
 * Turns entries made in a view or by screen code into operations on the MemTable behind the model.
 * setData() and the name overload of setFieldValue() end in setFieldValue() by index, which checks
 * the target, converts the value, opens the row if needed and stores it. post() and cancel() close
 * the open row and share notifyEditingEnded() to refresh the views. The table's state and current
 * record say which row is open, so the model keeps no copy of that. Exceptions derived from
 * std::exception become an editError() message and a false result.
 */
#include "data/MemTableEditModel.h"

namespace vemlo {

namespace {

// Both field sets hold only names in this form, so each lookup has to pass through here too: "
// Price " and "price" give the same key.
QString keyOf(const QString& field) {
    return field.trimmed().toLower();
}

} // namespace

MemTableEditModel::MemTableEditModel(MemTable* table, QObject* parent) : MemTableModel(table, parent) {}

// The name is stored without asking the table, so a field can be marked before it exists, and the
// mark survives a model reset.
void MemTableEditModel::setFieldReadOnly(const QString& field, bool readOnly) {
    if (readOnly)
        readOnlyFields_.insert(keyOf(field));
    else
        readOnlyFields_.remove(keyOf(field));
    columnChanged(field); // the flags changed: views repaint and re-ask them
}

bool MemTableEditModel::isFieldReadOnly(const QString& field) const {
    return readOnlyFields_.contains(keyOf(field));
}

// The set holds the disabled names, so a field nobody mentioned counts as enabled. It is
// independent of the read-only set: enabling a field does not lift its read-only mark.
void MemTableEditModel::setFieldEnabled(const QString& field, bool enabled) {
    if (enabled)
        disabledFields_.remove(keyOf(field));
    else
        disabledFields_.insert(keyOf(field));
    columnChanged(field);
}

bool MemTableEditModel::isFieldEnabled(const QString& field) const {
    return !disabledFields_.contains(keyOf(field));
}

// Blocks new entries only. post() and cancel() do not look at this flag, so a row already open can
// still be closed.
void MemTableEditModel::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly)
        return;
    readOnly_ = readOnly;
    valuesChanged();
}

// The range test must precede the name lookup, which needs a valid index.
bool MemTableEditModel::isFieldEditable(int fieldIndex) const {
    if (readOnly_ || fieldIndex < 0 || fieldIndex >= table()->fieldCount())
        return false;
    const QString key = keyOf(table()->field(fieldIndex).name);
    return !readOnlyFields_.contains(key) && !disabledFields_.contains(key);
}

// The constant false lets a caller report and fail in one return statement.
bool MemTableEditModel::refuse(const QString& message) {
    Q_EMIT editError(message);
    return false;
}

bool MemTableEditModel::setFieldValue(int row, const QString& field, const QVariant& value) {
    const int f = table()->findField(field);
    if (f < 0)
        return refuse(QStringLiteral("Поле «%1» не найдено").arg(field));
    return setFieldValue(row, f, value);
}

bool MemTableEditModel::setFieldValue(int row, int field, const QVariant& value) {
    MemTable& t = *table();
    if (field < 0 || field >= t.fieldCount())
        return refuse(QStringLiteral("Номер поля %1 вне диапазона").arg(field));
    const QString name = t.field(field).name;
    if (!isFieldEditable(field))
        return refuse(QStringLiteral("Поле «%1» сейчас нельзя изменить").arg(name));
    // Both counts matter: rowCount() is what the views were told, t.rowCount() what the table
    // holds now, and they can differ until the next reset.
    if (row < 0 || row >= rowCount() || row >= t.rowCount())
        return refuse(QStringLiteral("Нет записи для правки"));
    try {
        // The check comes first: a value that does not fit opens nothing and changes nothing.
        const QVariant converted = t.convertedValue(field, value);
        // An entry that changes nothing (an editor closed as it was opened) opens nothing and runs no
        // handler.
        const QVariant before = fieldValue(row, field);
        // The null test is separate because QVariant equality can take a typed null for a default
        // value; without it, clearing a 0 to null could pass as no change.
        if (before == converted && before.isNull() == converted.isNull())
            return true;
        // A row being inserted does not count as open here, so it is posted first like any other
        // open row.
        const bool openHere = t.state() == MemTable::State::Edit && t.recNo() == row;
        if (t.state() != MemTable::State::Browse && !openHere) {
            // Another row (or a new one) is open: post it as moving in a data set does, then find our
            // row again, since the post may have moved it.
            const int stored = t.storedIndexAt(row);
            // post() has already reported its reason, so calling refuse() here would show a second
            // message.
            if (!post())
                return false;
            row = t.positionOfStored(stored);
            if (row < 0 || row >= rowCount())
                return refuse(QStringLiteral("Запись скрыта условием отбора"));
        }
        // Skipped when our row is already open: further entries join the same edit, and
        // editingChanged(true) goes out once per opening.
        if (t.state() == MemTable::State::Browse) {
            if (t.recNo() != row && !t.moveTo(row))
                return refuse(QStringLiteral("Нет записи для правки"));
            t.edit();
            Q_EMIT editingChanged(true);
        }
        try {
            t.setValue(field, converted);
        } catch (...) {
            rowChanged(row); // a failed handler restored the row; editors show it again
            throw;
        }
        rowChanged(row);
        return true;
    } catch (const std::exception& e) {
        return refuse(QString::fromUtf8(e.what()));
    } catch (...) {
        return refuse(QStringLiteral("Неизвестная ошибка при изменении поля «%1»").arg(name));
    }
}

// A reset makes views drop their selection and indexes, so it is kept for the case where row
// numbers may change. The signal comes last, when the model already shows the final state.
void MemTableEditModel::notifyEditingEnded(int row, bool rowsMayMove) {
    if (rowsMayMove)
        reset();
    else
        rowChanged(row);
    Q_EMIT editingChanged(false);
}

bool MemTableEditModel::post() {
    MemTable& t = *table();
    if (t.state() == MemTable::State::Browse)
        return true;
    // State and record number are read before the table posts, because the post changes them. An
    // insert adds a row, which the views learn of only through a reset.
    const bool inserted = t.state() == MemTable::State::Insert;
    const int row = t.recNo();
    try {
        t.post();
    } catch (const std::exception& e) {
        return refuse(QString::fromUtf8(e.what()));
    }
    notifyEditingEnded(row, inserted || t.reordersOnPost());
    return true;
}

void MemTableEditModel::cancel() {
    MemTable& t = *table();
    if (t.state() == MemTable::State::Browse)
        return;
    const int row = t.recNo();
    try {
        t.cancel();
    } catch (const std::exception& e) {
        refuse(QString::fromUtf8(e.what()));
        return;
    }
    notifyEditingEnded(row, false);
}

QVariant MemTableEditModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::EditRole)
        return MemTableModel::data(index, role);
    // The base model has no case for Qt::EditRole and would return an invalid value, leaving the
    // editor empty.
    return MemTableModel::data(index, RawValueRole);
}

bool MemTableEditModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.model() != this)
        return false;
    const int field = fieldIndexOfColumn(index.column());
    if (field < 0)
        return false;
    const bool isBoolean = table()->field(field).type == FieldType::Boolean;
    if (role == Qt::CheckStateRole) {
        if (!isBoolean)
            return false;
        // Views send a Qt::CheckState number, not a bool: 2 (Checked) stores true, while 0 and 1
        // (PartiallyChecked) store false.
        return setFieldValue(index.row(), field, value.toInt() == Qt::Checked);
    }
    if (role != Qt::EditRole)
        return false;
    return setFieldValue(index.row(), field, value);
}

Qt::ItemFlags MemTableEditModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = MemTableModel::flags(index);
    if (f == Qt::NoItemFlags)
        return f;
    const int field = fieldIndexOfColumn(index.column());
    if (field < 0)
        return f;
    if (disabledFields_.contains(keyOf(table()->field(field).name)))
        f &= ~Qt::ItemIsEnabled;
    // A Boolean gets the check box flag instead of the editable one, so no text editor opens on
    // it. Read-only fields get neither but stay enabled.
    if (isFieldEditable(field))
        f |= table()->field(field).type == FieldType::Boolean ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
}

} // namespace vemlo
