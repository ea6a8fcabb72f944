/*
 * Keeps one widget and one field of the current record showing the same value. A user's entry goes
 * from the widget's signal through enter() to the record model; changes reported by either model
 * come back through refresh() to show(), which also sets whether the widget may be edited.
 * updating_ is raised while show() writes to the widget, so that the signals this causes are not
 * taken for entries. Each bind() connects first and refreshes last, when the binding is complete.
 */
#include "widgets/FieldBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>

namespace vemlo {

FieldBinding::FieldBinding(MemTableRecordModel* record, const QString& field, QWidget* widget, Kind kind)
    : QObject(widget), record_(record), field_(field), widget_(widget), kind_(kind) {
    (void)record->table()->fieldIndex(field_); // an unknown field is the screen's mistake: say so now
    MemTableEditModel* source = record->source();
    connect(source, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& tl, const QModelIndex& br) {
        // Only a range covering the record's own row matters; changes to other rows of the source
        // leave the widget alone.
        const int row = record_ ? record_->recordRow() : -1;
        if (row >= 0 && row >= tl.row() && row <= br.row())
            refresh();
    });
    connect(source, &QAbstractItemModel::modelReset, this, &FieldBinding::refresh);
    connect(record, &QAbstractItemModel::dataChanged, this, &FieldBinding::refresh);
    connect(record, &QAbstractItemModel::modelReset, this, &FieldBinding::refresh);
}

FieldBinding* FieldBinding::bind(MemTableRecordModel* record, const QString& field, QLineEdit* edit) {
    auto* b = new FieldBinding(record, field, edit, Kind::Line);
    const FieldDef& def = record->table()->field(record->table()->fieldIndex(field));
    // Limits typing to what the field can hold; a size of 0 or a field that is not text leaves the
    // widget's limit as it was.
    if ((def.type == FieldType::String || def.type == FieldType::WideString) && def.size > 0)
        edit->setMaxLength(def.size);
    connect(edit, &QLineEdit::editingFinished, b, [b, edit] {
        if (!b->updating_)
            b->enter(edit->text());
    });
    b->refresh();
    return b;
}

FieldBinding* FieldBinding::bind(MemTableRecordModel* record, const QString& field, QComboBox* combo,
                                 FieldLookup lookup) {
    auto* b = new FieldBinding(record, field, combo, Kind::Combo);
    // Needed before the refresh below, which fills the list from it.
    b->lookup_ = std::move(lookup);
    connect(combo, &QComboBox::activated, b, [b, combo](int i) {
        // The key is copied out of the item before enter() runs, because a refresh set off by the
        // entry clears and refills the list.
        if (!b->updating_)
            b->enter(combo->itemData(i));
    });
    b->refresh();
    return b;
}

FieldBinding* FieldBinding::bind(MemTableRecordModel* record, const QString& field, QDoubleSpinBox* spin) {
    auto* b = new FieldBinding(record, field, spin, Kind::Spin);
    spin->setKeyboardTracking(false); // a typed number is one entry when done, not one per key
    // valueChanged also fires for setValue, so updating_ matters here. With two decimals the box
    // shows a stored 1.239 as 1.24, and the guard keeps that rounding out of the record.
    connect(spin, &QDoubleSpinBox::valueChanged, b, [b](double v) {
        if (!b->updating_)
            b->enter(v);
    });
    b->refresh();
    return b;
}

FieldBinding* FieldBinding::bind(MemTableRecordModel* record, const QString& field, QCheckBox* check) {
    auto* b = new FieldBinding(record, field, check, Kind::Check);
    connect(check, &QCheckBox::toggled, b, [b](bool on) {
        if (!b->updating_)
            b->enter(on);
    });
    b->refresh();
    return b;
}

bool FieldBinding::enter(const QVariant& value) {
    if (!record_)
        return false;
    const bool taken = record_->setFieldValue(field_, value);
    if (!taken)
        show(true);
    return taken;
}

void FieldBinding::refresh() {
    show(false);
}

void FieldBinding::show(bool force) {
    QWidget* w = widget_.data();
    if (!w || !record_)
        return;
    MemTable& table = *record_->table();
    // findField reports a missing field with a negative index, so a table that lost the field
    // leaves the widget as it is.
    const int field = table.findField(field_);
    if (field < 0)
        return; // the table was rebuilt without the field; nothing to show
    const bool hasRecord = record_->recordRow() >= 0;
    const bool editable = hasRecord && record_->source()->isFieldEditable(field);
    // Without a record the null value shows as an empty line, 0 or an unchecked box.
    const QVariant value = hasRecord ? table.value(field) : QVariant();
    updating_ = true;
    switch (kind_) {
    case Kind::Line: {
        auto* edit = static_cast<QLineEdit*>(w);
        const QString text = hasRecord ? table.asString(field) : QString();
        // A text being typed is not overwritten by a change elsewhere in the record.
        const bool typing = edit->hasFocus() && edit->isModified();
        // Equal text is not set again, since setText would move the cursor and clear the modified
        // mark that the typing test relies on.
        if (edit->text() != text && (force || !typing))
            edit->setText(text);
        edit->setReadOnly(!editable);
        break;
    }
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(w);
        // Refilled at each refresh, so changes in the lookup's rows show up as well.
        combo->clear();
        for (int i = 0; i < lookup_.count(); ++i)
            combo->addItem(lookup_.textAt(i), lookup_.keyAt(i));
        combo->setCurrentIndex(lookup_.positionOf(value));
        combo->setEnabled(editable);
        break;
    }
    case Kind::Spin: {
        auto* spin = static_cast<QDoubleSpinBox*>(w);
        spin->setValue(value.toDouble());
        spin->setReadOnly(!editable);
        break;
    }
    case Kind::Check: {
        auto* check = static_cast<QCheckBox*>(w);
        check->setChecked(value.toBool());
        check->setEnabled(editable);
        break;
    }
    }
    // Combo and check boxes have no read-only mode, so a closed field disables them. Lines and
    // spin boxes are read-only instead, which still lets their text be selected and copied, and
    // are disabled only when the field itself is.
    w->setEnabled(kind_ == Kind::Combo || kind_ == Kind::Check ? editable
                                                                : record_->source()->isFieldEnabled(field_));
    updating_ = false;
}

} // namespace vemlo
