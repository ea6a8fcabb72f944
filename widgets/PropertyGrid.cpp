/*
 * Joins a table view to a chain of models: the edit model over the table, the record model over
 * that, and a delegate that makes the editors. addRow() gives all three their share of one field's
 * settings. An edit ends through closeEditor() or closeOpenEditor(), and both make the delegate
 * forget the editor before the view closes it. post() and cancel() first close the open editor,
 * then end the edit in the edit model.
 */
#include "widgets/PropertyGrid.h"

#include <QHeaderView>
#include <QLocale>

namespace vemlo {

MemTableModel::Formatter lookupFormatter(const FieldLookup& lookup) {
    // The lookup is captured by value, because the formatter outlives the argument it was made
    // from.
    return [lookup](const MemTable&, int, const QVariant& v) { return lookup.textOf(v); };
}

MemTableModel::Formatter decimalsFormatter(int decimals) {
    return [decimals](const MemTable&, int, const QVariant& v) {
        if (v.isNull())
            return QString();
        // A null value has already returned as empty text, so it does not show as zero. With two
        // decimals 1234.5 becomes "1234,50" under a Russian locale, without a thousands separator.
        QLocale loc = QLocale::system();
        loc.setNumberOptions(QLocale::OmitGroupSeparator);
        return loc.toString(v.toDouble(), 'f', decimals);
    };
}

PropertyGrid::PropertyGrid(MemTable* table, QWidget* parent)
    : QTableView(parent), editModel_(new MemTableEditModel(table, this)),
      recordModel_(new MemTableRecordModel(editModel_, this)), delegate_(new FieldEditorDelegate(table, this)) {
    setModel(recordModel_);
    delegate_->setCaptionColumn(MemTableRecordModel::CaptionColumn, MemTableRecordModel::ValueColumn);
    delegate_->setAfterButton([this] { refresh(); });
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // CurrentChanged opens an editor as soon as a cell becomes current, which editField() has to
    // allow for.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(MemTableRecordModel::CaptionColumn, QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(false);
    connect(editModel_, &MemTableEditModel::editError, this, &PropertyGrid::editError);
}

int PropertyGrid::addRow(const QString& field, const QString& caption, FieldEditor editor,
                         MemTableModel::Formatter formatter, bool visible) {
    // Noted before the editor is moved into the delegate, since it is needed again afterwards.
    const bool isLookup = editor.kind == FieldEditor::Kind::Lookup;
    if (!formatter && isLookup)
        formatter = lookupFormatter(editor.lookup);
    else if (!formatter && editor.kind == FieldEditor::Kind::Spin)
        formatter = decimalsFormatter(editor.decimals);
    const int row = recordModel_->addRow(field, caption, visible, std::move(formatter));
    delegate_->setEditor(field, std::move(editor));
    if (isLookup) // an entry's text, even where the key is a number
        editModel_->setAlignment(field, int(Qt::AlignLeft | Qt::AlignVCenter));
    return row;
}

bool PropertyGrid::setFieldValue(const QString& field, const QVariant& value) {
    return recordModel_->setFieldValue(field, value);
}

void PropertyGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Every way the view ends an edit comes here (Enter, Escape, another cell): the editor is no longer
    // ours to commit.
    delegate_->forgetEditor(editor);
    QTableView::closeEditor(editor, hint);
}

void PropertyGrid::closeOpenEditor(bool commit) {
    QWidget* editor = delegate_->openEditor();
    if (!editor)
        return;
    // The forgetting is done here, so the base class closes the editor directly below. The commit
    // must come before that, because closing releases the editor.
    delegate_->forgetEditor(editor);
    if (commit)
        commitData(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool PropertyGrid::post() {
    // Commits first, so that an entry still in the editor reaches the record before it is posted.
    closeOpenEditor(true);
    return editModel_->post();
}

void PropertyGrid::cancel() {
    closeOpenEditor(false);
    editModel_->cancel();
}

void PropertyGrid::refresh() {
    recordModel_->recordMoved();
}

QModelIndex PropertyGrid::valueIndex(const QString& field) const {
    const int row = recordModel_->rowOfField(field);
    return row < 0 ? QModelIndex() : recordModel_->index(row, MemTableRecordModel::ValueColumn);
}

void PropertyGrid::editField(const QString& field) {
    const QModelIndex at = valueIndex(field);
    if (!at.isValid())
        return;
    setCurrentIndex(at);
    // Making the cell current may already have opened its editor through the CurrentChanged
    // trigger; a second edit() is then not wanted.
    if (state() != QAbstractItemView::EditingState)
        edit(at);
}

} // namespace vemlo
