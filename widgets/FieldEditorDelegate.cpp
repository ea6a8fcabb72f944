/*
 * Chooses, fills and reads the cell editors of a table view, by the field that each cell shows.
 * The static functions of FieldEditor describe an editor, setEditor stores the description under
 * the field's name, and resolve() finds it again or picks one by the field's type. createEditor,
 * setEditorData and setModelData each call resolve() anew and cast the widget by the kind it
 * gives, so a field's kind must stay the same while its editor is open. Lists and most spin boxes
 * commit at each change through commitNow, without closing the editor. Closed cells are greyed
 * when their style is set up.
 */
#include "widgets/FieldEditorDelegate.h"

#include "data/DayCount.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace vemlo {

// ---------------------------------------------------------------------------------------------------
// FieldEditor

FieldEditor FieldEditor::text(int maxLength) {
    // A maxLength of 0 or less sets no limit of its own; maxLengthFor then takes the field's size.
    FieldEditor e;
    e.kind = Kind::Text;
    e.maxLength = maxLength;
    return e;
}

FieldEditor FieldEditor::matching(const QString& pattern, int maxLength) {
    FieldEditor e = text(maxLength);
    // The validator built from this must match the whole text, so the pattern needs no anchors. It
    // refuses keys that cannot lead to a match.
    e.pattern = pattern;
    return e;
}

FieldEditor FieldEditor::lookupList(const MemTable* table, const QString& keyField, const QString& displayField) {
    FieldEditor e;
    e.kind = Kind::Lookup;
    // The rows are not read here but each time makeEditor builds a combo, so a list opened later
    // shows the lookup as it is then.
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
    // The step is 0 because the stepper decides where each step leads.
    FieldEditor e = spin(minimum, maximum, 0.0, decimals);
    e.stepper = std::move(stepper);
    return e;
}

FieldEditor FieldEditor::steppingOperation(StepSpinBox::Stepper operation, int decimals) {
    // The range is the operation's to keep; the box only must not cut what it reports.
    FieldEditor e = steppedBy(std::move(operation), -1e15, 1e15, decimals);
    // Has two effects: makeEditor does not connect the box to commitNow, and setModelData returns
    // without writing. Otherwise the value that the operation has already put into the record
    // would be written a second time.
    e.stepperWrites = true;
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
    // May be empty: the button then only runs the delegate's own follow-up and reads the cell
    // again.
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
        // The view gives focus to the editor as a whole; the proxy hands it to the text, so typing
        // can start at once.
        setFocusProxy(edit);
    }
    QLineEdit* edit;
    QToolButton* button;
};

// The editor's own limit goes first, then the size of a text field. For a String field of size 40,
// a maxLength of 10 gives 10 and one of 0 gives 40; a Float field without a limit gets 32767.
int maxLengthFor(const FieldEditor& e, const FieldDef& field) {
    if (e.maxLength > 0)
        return e.maxLength;
    const bool isText = field.type == FieldType::String || field.type == FieldType::WideString;
    return isText && field.size > 0 ? field.size : 32767; // QLineEdit's own limit
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Delegate

FieldEditorDelegate::FieldEditorDelegate(const MemTable* table, QObject* parent)
    : QStyledItemDelegate(parent), table_(table) {
    Q_ASSERT(table_);
}

void FieldEditorDelegate::setEditor(const QString& field, FieldEditor editor) {
    // Names are matched without regard to case, and a second call for the same field replaces the
    // first. The pointers editorOf returns point into this container, so they must not be kept
    // across a call.
    editors_.insert(field.trimmed().toLower(), std::move(editor));
}

const FieldEditor* FieldEditorDelegate::editorOf(int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= table_->fieldCount())
        return nullptr;
    const auto it = editors_.constFind(table_->field(fieldIndex).name.toLower());
    return it == editors_.cend() ? nullptr : &it.value();
}

// Gives false for a cell that names no field of the table, such as a caption, and the callers then
// do nothing. On success out is a copy whose kind is no longer Default: DateTime has become Date,
// Boolean Check and the rest Text. Other settings of a stored description, such as its writer, are
// kept.
bool FieldEditorDelegate::resolve(const QModelIndex& index, FieldEditor& out, int& fieldIndex) const {
    const QVariant field = index.data(MemTableModel::FieldIndexRole);
    fieldIndex = field.isValid() ? field.toInt() : -1;
    if (fieldIndex < 0 || fieldIndex >= table_->fieldCount())
        return false;
    const FieldEditor* chosen = editorOf(fieldIndex);
    out = chosen ? *chosen : FieldEditor{};
    if (out.kind == FieldEditor::Kind::Default) {
        switch (table_->field(fieldIndex).type) {
        case FieldType::DateTime: out.kind = FieldEditor::Kind::Date; break;
        case FieldType::Boolean: out.kind = FieldEditor::Kind::Check; break;
        default: out.kind = FieldEditor::Kind::Text; break;
        }
    }
    return true;
}

void FieldEditorDelegate::commitNow(QWidget* editor) const {
    // Lists and steps take effect at once, as the trader expects of them.
    Q_EMIT const_cast<FieldEditorDelegate*>(this)->commitData(editor);
}

void FieldEditorDelegate::forgetEditor(QWidget* editor) {
    // Compares first, so that a late call for an earlier editor does not lose track of the one
    // opened since.
    if (editor == openEditor_.data())
        openEditor_.clear();
}

QWidget* FieldEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    // Only cells that take entries get here (the view asks the flags); a caption cell has no field editor.
    if (!(index.flags() & Qt::ItemIsEditable))
        return nullptr;
    QWidget* editor = makeEditor(parent, index);
    // Also set when makeEditor gives null, so it does not go on naming an earlier editor.
    openEditor_ = editor;
    return editor;
}

QWidget* FieldEditorDelegate::makeEditor(QWidget* parent, const QModelIndex& index) const {
    FieldEditor chosen;
    int fieldIndex = -1;
    if (!resolve(index, chosen, fieldIndex))
        return nullptr;
    const FieldDef& field = table_->field(fieldIndex);
    switch (chosen.kind) {
    case FieldEditor::Kind::Default:
    case FieldEditor::Kind::Text: {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(maxLengthFor(chosen, field));
        if (!chosen.pattern.isEmpty())
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(chosen.pattern), edit));
        return edit;
    }
    case FieldEditor::Kind::Lookup: {
        auto* combo = new QComboBox(parent);
        for (int i = 0; i < chosen.lookup.count(); ++i)
            combo->addItem(chosen.lookup.textAt(i), chosen.lookup.keyAt(i));
        // activated comes only from the user's choice, so filling the list or setting its index
        // does not commit.
        connect(combo, &QComboBox::activated, this, [this, combo] { commitNow(combo); });
        return combo;
    }
    case FieldEditor::Kind::Spin: {
        auto* spin = new StepSpinBox(parent);
        spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter); // as the number shows in the cell
        // Decimals go before the range, because setRange rounds its limits to the decimals in
        // force: with the default two, a minimum of 0.001 would become 0.
        spin->setDecimals(chosen.decimals);
        spin->setRange(chosen.minimum, chosen.maximum);
        spin->setSingleStep(chosen.step);
        spin->setStepper(chosen.stepper);
        if (!chosen.stepperWrites)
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
        edit->edit->setReadOnly(!chosen.textEditable);
        edit->edit->setMaxLength(maxLengthFor(chosen, field));
        // The callback may insert or remove rows. A persistent index follows its cell, and turns
        // invalid when the cell is gone, in which case the text is not read again.
        const QPersistentModelIndex at(index);
        connect(edit->button, &QToolButton::clicked, this, [this, edit, at, onButton = chosen.onButton] {
            if (onButton)
                onButton();
            // The callback may have set the field (or anything else of the record).
            if (afterButton_)
                afterButton_();
            if (at.isValid())
                setEditorData(edit, at);
        });
        return edit;
    }
    }
    return nullptr;
}

void FieldEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    FieldEditor chosen;
    int fieldIndex = -1;
    if (!resolve(index, chosen, fieldIndex))
        return;
    const QVariant value = index.data(Qt::EditRole);
    // Loading a value is not an entry: without the blocker, setValue would emit valueChanged and
    // commit the value straight back.
    const QSignalBlocker blocker(editor);
    switch (chosen.kind) {
    case FieldEditor::Kind::Default:
    case FieldEditor::Kind::Text: {
        // A number is offered as the trader writes it (decimal comma, no grouping), which reads back.
        QString text = value.toString();
        // With a decimal comma in the system's locale, 1234.5 is offered as "1234,5" and not as
        // "1.234,5". A null number stays an empty text.
        if (table_->field(fieldIndex).type == FieldType::Float && !value.isNull()) {
            QLocale loc = QLocale::system();
            loc.setNumberOptions(QLocale::OmitGroupSeparator);
            text = loc.toString(value.toDouble(), 'f', QLocale::FloatingPointShortest);
        }
        static_cast<QLineEdit*>(editor)->setText(text);
        break;
    }
    case FieldEditor::Kind::Lookup:
        static_cast<QComboBox*>(editor)->setCurrentIndex(chosen.lookup.positionOf(value));
        break;
    case FieldEditor::Kind::Spin:
        static_cast<QDoubleSpinBox*>(editor)->setValue(value.toDouble());
        break;
    case FieldEditor::Kind::Date: {
        // A date edit always holds some date, so an empty field opens on today. A time of day in
        // the stored value is not shown.
        const QDate d = value.isNull() ? QDate::currentDate() : fromDayCount(value.toDouble()).date();
        static_cast<QDateEdit*>(editor)->setDate(d);
        break;
    }
    case FieldEditor::Kind::Check:
        break;
    case FieldEditor::Kind::Ellipsis:
        // Takes the display text, not the edit value, so the open editor reads the same as the
        // closed cell.
        static_cast<EllipsisEdit*>(editor)->edit->setText(index.data(Qt::DisplayRole).toString());
        break;
    }
}

void FieldEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    FieldEditor chosen;
    int fieldIndex = -1;
    if (!resolve(index, chosen, fieldIndex))
        return;
    // Stands before the writer as well, so a stepping operation is the only one to write its
    // field, even when a writer is set.
    if (chosen.kind == FieldEditor::Kind::Spin && chosen.stepperWrites)
        return; // the steps wrote the record already
    // A writer takes the place of the model: whether or not it is called, setData is not reached.
    if (chosen.writer) {
        QVariant entry;
        switch (chosen.kind) {
        case FieldEditor::Kind::Lookup: {
            const auto* combo = static_cast<QComboBox*>(editor);
            // No current item means nothing was chosen. Leaving here keeps the stored key, which
            // may be one that the list does not offer.
            if (combo->currentIndex() < 0)
                return;
            entry = combo->currentData();
            break;
        }
        case FieldEditor::Kind::Spin: entry = static_cast<QDoubleSpinBox*>(editor)->value(); break;
        case FieldEditor::Kind::Default:
        case FieldEditor::Kind::Text: entry = static_cast<QLineEdit*>(editor)->text(); break;
        default: break;
        }
        // Only an entry that differs from the stored value is taken: closing an editor is no change.
        if (entry.isValid() && entry.toString() != index.data(Qt::EditRole).toString())
            chosen.writer(index, entry);
        return;
    }
    switch (chosen.kind) {
    case FieldEditor::Kind::Default:
    case FieldEditor::Kind::Text:
        model->setData(index, static_cast<QLineEdit*>(editor)->text());
        break;
    case FieldEditor::Kind::Lookup: {
        const auto* combo = static_cast<QComboBox*>(editor);
        // As with the writer, an empty choice must not replace the stored key with an invalid
        // value.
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
        if (chosen.textEditable)
            model->setData(index, static_cast<EllipsisEdit*>(editor)->edit->text());
        break;
    }
}

void FieldEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    // The editor gets the whole cell; the base class would fit it to the text area that the style
    // reports.
    editor->setGeometry(option.rect);
}

void FieldEditorDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // Goes first, since the base fills in the palette from the cell's own colours and the grey
    // below must come on top.
    QStyledItemDelegate::initStyleOption(option, index);
    // A record's caption cell takes the look of its value cell.
    const QModelIndex value =
        captionColumn_ >= 0 && index.column() == captionColumn_ ? index.siblingAtColumn(valueColumn_) : index;
    const Qt::ItemFlags f = value.flags();
    // A screen that colours its cells says itself how a closed cell looks.
    if (!(f & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)) && !value.data(Qt::ForegroundRole).isValid()) {
        const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
        // Set for all colour groups, and under both roles, since styles may draw text with either.
        option->palette.setColor(QPalette::Text, grey);
        option->palette.setColor(QPalette::WindowText, grey);
    }
}

// Tells how a cell would look without painting it. The widget's palette and font go in first, so
// that the cell's own settings can override them; without a widget the option starts from its
// defaults.
QStyleOptionViewItem FieldEditorDelegate::cellOption(const QModelIndex& index, const QWidget* widget) const {
    QStyleOptionViewItem option;
    if (widget)
        option.initFrom(widget);
    initStyleOption(&option, index);
    return option;
}

} // namespace vemlo
