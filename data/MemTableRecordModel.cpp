/*
 * Turns one row of the source model on its side: source columns become rows here, and every value
 * read or edit is mapped back to the source cell in the table's cursor row. The model keeps no
 * data of its own, so counts, captions, values and flags are asked of the source at each call. Its
 * signals are relayed with the axes swapped, which keeps attached views in step.
 */
#include "data/MemTableRecordModel.h"

namespace vemlo {

MemTableRecordModel::MemTableRecordModel(MemTableEditModel* source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {
    // Must be non-null and outlive this model's use: the methods dereference source_ without a
    // check.
    Q_ASSERT(source_);
    // The source's columns are our rows.
    connect(source_, &QAbstractItemModel::columnsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    // rowCount() reads the source's column count live, so begin must run before the source changes
    // and end after it. The range carries over as it is: columns 2 to 3 inserted there are rows 2
    // to 3 here.
    connect(source_, &QAbstractItemModel::columnsInserted, this, [this] { endInsertRows(); });
    connect(source_, &QAbstractItemModel::columnsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(source_, &QAbstractItemModel::columnsRemoved, this, [this] { endRemoveRows(); });
    connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source_, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    // The source changes its row count only by a reset; the record may still be on a new row after one.
    connect(source_, &QAbstractItemModel::dataChanged, this, &MemTableRecordModel::sourceDataChanged);
    // Vertical header changes concern source rows and are dropped; a changed caption of column 4
    // refreshes the caption cell of row 4.
    connect(source_, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o, int first, int last) {
        if (o == Qt::Horizontal && first <= last && last < rowCount())
            Q_EMIT dataChanged(index(first, CaptionColumn), index(last, CaptionColumn));
    });
}

// The cursor is checked against the rows the source has announced, not the table's own count, as
// the two may differ until the next reset. Cursor 5 with 5 source rows gives -1.
int MemTableRecordModel::recordRow() const {
    const int row = table()->recNo();
    return row >= 0 && row < source_->rowCount() ? row : -1;
}

// With the cursor at 7, row 3 here is source cell (7, 3). An invalid index means there is no
// record.
QModelIndex MemTableRecordModel::sourceIndex(int row) const {
    const int record = recordRow();
    if (record < 0)
        return QModelIndex();
    return source_->index(record, row);
}

bool MemTableRecordModel::setFieldValue(const QString& field, const QVariant& value) {
    const int record = recordRow();
    if (record < 0) {
        Q_EMIT source_->editError(QStringLiteral("Нет записи для правки"));
        return false;
    }
    return source_->setFieldValue(record, field, value);
}

// Captions do not depend on the record, so only the value column is announced, with no role list,
// meaning all roles.
void MemTableRecordModel::recordMoved() {
    const int rows = rowCount();
    if (rows > 0)
        Q_EMIT dataChanged(index(0, ValueColumn), index(rows - 1, ValueColumn));
}

// A change of source rows 2 to 4, columns 1 to 3, becomes value rows 1 to 3 when the cursor is at
// 3, and nothing when it is at 5.
void MemTableRecordModel::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                            const QList<int>& roles) {
    const int record = recordRow();
    if (record < 0 || record < topLeft.row() || record > bottomRight.row())
        return;
    const int first = topLeft.column();
    const int last = bottomRight.column();
    if (first < 0 || last < first || last >= rowCount())
        return;
    Q_EMIT dataChanged(index(first, ValueColumn), index(last, ValueColumn), roles);
}

int MemTableRecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : source_->columnCount();
}

int MemTableRecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant MemTableRecordModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this || index.parent().isValid() || index.row() >= rowCount())
        return QVariant();
    // Answered before the record is looked up, so a delegate learns the field even when there is
    // no record.
    if (role == FieldIndexRole)
        return fieldIndexOfRow(index.row());
    if (index.column() == CaptionColumn) {
        if (role == Qt::DisplayRole)
            return source_->headerData(index.row(), Qt::Horizontal, Qt::DisplayRole);
        return QVariant();
    }
    const QModelIndex src = sourceIndex(index.row());
    if (!src.isValid())
        return QVariant();
    return src.data(role);
}

// Emits nothing itself: an accepted value comes back through the source's dataChanged and
// sourceDataChanged().
bool MemTableRecordModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.model() != this || index.column() != ValueColumn)
        return false;
    const QModelIndex src = sourceIndex(index.row());
    if (!src.isValid())
        return false;
    return source_->setData(src, value, role);
}

QVariant MemTableRecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section == CaptionColumn)
            return QStringLiteral("Поле");
        if (section == ValueColumn)
            return QStringLiteral("Значение");
        return QVariant();
    }
    if (section < 0 || section >= rowCount())
        return QVariant();
    return source_->headerData(section, Qt::Horizontal, Qt::DisplayRole);
}

Qt::ItemFlags MemTableRecordModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return Qt::NoItemFlags;
    const QModelIndex src = sourceIndex(index.row());
    // Without a record nothing can be entered; the rows still show their captions.
    Qt::ItemFlags f = src.isValid() ? source_->flags(src)
                                    : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // The caption shares its value's source flags, so a disabled field has a disabled caption, but
    // it can never be edited or checked.
    if (index.column() == CaptionColumn)
        f &= ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    return f;
}

} // namespace vemlo
