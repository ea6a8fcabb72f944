#include "widgets/PropertyGrid.h"

#include "data/DayCount.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace vemlo {

// ---------------------------------------------------------------------------------------------------
// FieldEditor

FieldEditor FieldEditor::text(int maxLength) {
    FieldEditor e;
    e.maxLength = maxLength;
    return e;
}

FieldEditor FieldEditor::matching(const QString& pattern, int maxLength) {
    FieldEditor e = text(maxLength);
    e.pattern = pattern;
    return e;
}

FieldEditor FieldEditor::lookupList(const MemTable* table, const QString& keyField, const QString& displayField) {
    FieldEditor e;
    e.kind = Kind::Lookup;
    e.lookup = FieldLookup{table, keyField, displayField};
    return e;
}

FieldEditor FieldEditor::spin(double minimum, double maximum, double step, int decimals) {
    FieldEditor e;
    e.kind = Kind::Spin;
    e.minimum = minimum;
    e.maximum = maximum;
    e.step = step;
    e.decimals = decimals;
    return e;
}

FieldEditor FieldEditor::steppedBy(StepSpinBox::Stepper stepper, double minimum, double maximum, int decimals) {
    FieldEditor e = spin(minimum, maximum, 0.0, decimals);
    e.stepper = std::move(stepper);
    return e;
}

FieldEditor FieldEditor::date() {
    FieldEditor e;
    e.kind = Kind::Date;
    return e;
}

FieldEditor FieldEditor::check() {
    FieldEditor e;
    e.kind = Kind::Check;
    return e;
}

FieldEditor FieldEditor::ellipsis(std::function<void()> onButton, bool textEditable) {
    FieldEditor e;
    e.kind = Kind::Ellipsis;
    e.onButton = std::move(onButton);
    e.textEditable = textEditable;
    return e;
}

namespace {

// The text of a row with a "..." button beside it.
class EllipsisEdit : public QWidget {
public:
    explicit EllipsisEdit(QWidget* parent) : QWidget(parent), edit(new QLineEdit(this)), button(new QToolButton(this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(edit);
        layout->addWidget(button);
        button->setText(QStringLiteral("..."));
        button->setObjectName(QStringLiteral("ellipsisButton"));
        setFocusProxy(edit);
    }
    QLineEdit* edit;
    QToolButton* button;
};

int maxLengthFor(const FieldEditor& e, const FieldDef& field) {
    if (e.maxLength > 0)
        return e.maxLength;
    const bool isText = field.type == FieldType::String || field.type == FieldType::WideString;
    return isText && field.size > 0 ? field.size : 32767; // QLineEdit's own limit
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Delegate

PropertyGridDelegate::PropertyGridDelegate(PropertyGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

const FieldEditor* PropertyGridDelegate::editorOf(const QModelIndex& index) const {
    const QVariant field = index.data(MemTableRecordModel::FieldIndexRole);
    return field.isValid() ? grid_->editorOf(field.toInt()) : nullptr;
}

void PropertyGridDelegate::commitNow(QWidget* editor) const {
    // Lists and steps take effect at once, as the trader expects of them.
    Q_EMIT const_cast<PropertyGridDelegate*>(this)->commitData(editor);
}

QWidget* PropertyGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QWidget* editor = makeEditor(parent, option, index);
    grid_->openEditor_ = editor;
    return editor;
}

QWidget* PropertyGridDelegate::makeEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const FieldEditor* spec = editorOf(index);
    if (!spec || index.column() != MemTableRecordModel::ValueColumn)
        return nullptr;
    const int fieldIndex = index.data(MemTableRecordModel::FieldIndexRole).toInt();
    const FieldDef& field = grid_->table()->field(fieldIndex);
    switch (spec->kind) {
    case FieldEditor::Kind::Text: {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(maxLengthFor(*spec, field));
        if (!spec->pattern.isEmpty())
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(spec->pattern), edit));
        return edit;
    }
    case FieldEditor::Kind::Lookup: {
        auto* combo = new QComboBox(parent);
        for (int i = 0; i < spec->lookup.count(); ++i)
            combo->addItem(spec->lookup.textAt(i), spec->lookup.keyAt(i));
        connect(combo, &QComboBox::activated, this, [this, combo] { commitNow(combo); });
        return combo;
    }
    case FieldEditor::Kind::Spin: {
        auto* spin = new StepSpinBox(parent);
        spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter); // as the number shows in the row
        spin->setDecimals(spec->decimals);
        spin->setRange(spec->minimum, spec->maximum);
        spin->setSingleStep(spec->step);
        spin->setStepper(spec->stepper);
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, spin] { commitNow(spin); });
        return spin;
    }
    case FieldEditor::Kind::Date: {
        auto* edit = new QDateEdit(parent);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setCalendarPopup(true);
        return edit;
    }
    case FieldEditor::Kind::Check:
        return nullptr; // the check box of the cell itself
    case FieldEditor::Kind::Ellipsis: {
        auto* edit = new EllipsisEdit(parent);
        edit->edit->setReadOnly(!spec->textEditable);
        edit->edit->setMaxLength(maxLengthFor(*spec, field));
        const QPersistentModelIndex at(index);
        const std::function<void()> onButton = spec->onButton;
        connect(edit->button, &QToolButton::clicked, this, [this, edit, at, onButton] {
            if (onButton)
                onButton();
            // The callback may have set the field (or anything else of the record).
            grid_->refresh();
            if (at.isValid())
                setEditorData(edit, at);
        });
        return edit;
    }
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void PropertyGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const FieldEditor* spec = editorOf(index);
    if (!spec)
        return;
    const QVariant value = index.data(Qt::EditRole);
    const QSignalBlocker blocker(editor);
    switch (spec->kind) {
    case FieldEditor::Kind::Text: {
        // A number is offered as the trader writes it (decimal comma, no grouping), which reads back.
        const int fieldIndex = index.data(MemTableRecordModel::FieldIndexRole).toInt();
        QString text = value.toString();
        if (grid_->table()->field(fieldIndex).type == FieldType::Float && !value.isNull()) {
            QLocale loc = QLocale::system();
            loc.setNumberOptions(QLocale::OmitGroupSeparator);
            text = loc.toString(value.toDouble(), 'f', QLocale::FloatingPointShortest);
        }
        static_cast<QLineEdit*>(editor)->setText(text);
        break;
    }
    case FieldEditor::Kind::Lookup:
        static_cast<QComboBox*>(editor)->setCurrentIndex(spec->lookup.positionOf(value));
        break;
    case FieldEditor::Kind::Spin:
        static_cast<QDoubleSpinBox*>(editor)->setValue(value.toDouble());
        break;
    case FieldEditor::Kind::Date: {
        const QDate d = value.isNull() ? QDate::currentDate() : fromDayCount(value.toDouble()).date();
        static_cast<QDateEdit*>(editor)->setDate(d);
        break;
    }
    case FieldEditor::Kind::Check:
        break;
    case FieldEditor::Kind::Ellipsis:
        static_cast<EllipsisEdit*>(editor)->edit->setText(index.data(Qt::DisplayRole).toString());
        break;
    }
}

void PropertyGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    const FieldEditor* spec = editorOf(index);
    if (!spec)
        return;
    switch (spec->kind) {
    case FieldEditor::Kind::Text:
        model->setData(index, static_cast<QLineEdit*>(editor)->text());
        break;
    case FieldEditor::Kind::Lookup: {
        const auto* combo = static_cast<QComboBox*>(editor);
        if (combo->currentIndex() >= 0)
            model->setData(index, combo->currentData());
        break;
    }
    case FieldEditor::Kind::Spin:
        model->setData(index, static_cast<QDoubleSpinBox*>(editor)->value());
        break;
    case FieldEditor::Kind::Date:
        model->setData(index, static_cast<QDateEdit*>(editor)->date());
        break;
    case FieldEditor::Kind::Check:
        break;
    case FieldEditor::Kind::Ellipsis:
        // A read-only text changes only through the button's callback.
        if (spec->textEditable)
            model->setData(index, static_cast<EllipsisEdit*>(editor)->edit->text());
        break;
    }
}

void PropertyGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void PropertyGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QModelIndex value = index.siblingAtColumn(MemTableRecordModel::ValueColumn);
    const Qt::ItemFlags f = value.flags();
    if (!(f & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) {
        const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
        option->palette.setColor(QPalette::Text, grey);
        option->palette.setColor(QPalette::WindowText, grey);
    }
}

QStyleOptionViewItem PropertyGridDelegate::cellOption(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(grid_->viewport());
    initStyleOption(&option, index);
    return option;
}

// ---------------------------------------------------------------------------------------------------
// Grid

PropertyGrid::PropertyGrid(MemTable* table, QWidget* parent)
    : QTableView(parent), editModel_(new MemTableEditModel(table, this)),
      recordModel_(new MemTableRecordModel(editModel_, this)) {
    setModel(recordModel_);
    setItemDelegate(new PropertyGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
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
    if (!formatter && editor.kind == FieldEditor::Kind::Lookup) {
        formatter = [lookup = editor.lookup](const MemTable&, int, const QVariant& v) { return lookup.textOf(v); };
    } else if (!formatter && editor.kind == FieldEditor::Kind::Spin) {
        formatter = [decimals = editor.decimals](const MemTable&, int, const QVariant& v) {
            if (v.isNull())
                return QString();
            QLocale loc = QLocale::system();
            loc.setNumberOptions(QLocale::OmitGroupSeparator);
            return loc.toString(v.toDouble(), 'f', decimals);
        };
    }
    const QString key = field.trimmed().toLower();
    const bool isLookup = editor.kind == FieldEditor::Kind::Lookup;
    editors_.insert(key, std::move(editor));
    int row = -1;
    try {
        row = recordModel_->addRow(field, caption, visible, std::move(formatter));
    } catch (...) {
        editors_.remove(key);
        throw;
    }
    if (isLookup) // an entry's text, even where the key is a number
        editModel_->setAlignment(field, int(Qt::AlignLeft | Qt::AlignVCenter));
    return row;
}

const FieldEditor* PropertyGrid::editorOf(int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= table()->fieldCount())
        return nullptr;
    const auto it = editors_.constFind(table()->field(fieldIndex).name.toLower());
    return it == editors_.cend() ? nullptr : &it.value();
}

void PropertyGrid::setRowCaption(const QString& field, const QString& caption) {
    editModel_->setCaption(field, caption);
}

bool PropertyGrid::setFieldValue(const QString& field, const QVariant& value) {
    return recordModel_->setFieldValue(field, value);
}

void PropertyGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Every way the view ends an edit comes here (Enter, Escape, another cell): the editor is no longer
    // ours to commit.
    if (editor == openEditor_.data())
        openEditor_.clear();
    QTableView::closeEditor(editor, hint);
}

void PropertyGrid::closeOpenEditor(bool commit) {
    QWidget* editor = openEditor_.data();
    openEditor_.clear();
    if (!editor)
        return;
    if (commit)
        commitData(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool PropertyGrid::post() {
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
    if (state() != QAbstractItemView::EditingState)
        edit(at);
}

} // namespace vemlo
