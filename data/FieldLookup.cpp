/*
 * Maps between a key, its position among the visible rows and its text, asking the table anew on
 * each call, so a changed filter or order shows at once.
 */
#include "data/FieldLookup.h"

namespace vemlo {

QVariant FieldLookup::keyAt(int pos) const {
    if (pos < 0 || pos >= count())
        return QVariant();
    return table->valueAt(pos, table->fieldIndex(keyField));
}

QString FieldLookup::textAt(int pos) const {
    if (pos < 0 || pos >= count())
        return QString();
    // A missing display field gives an empty text, while a missing key field already made count()
    // 0.
    const int shown = table->findField(displayField.isEmpty() ? keyField : displayField);
    return shown < 0 ? QString() : table->rowAt(pos).asString(shown);
}

int FieldLookup::positionOf(const QVariant& key) const {
    // Stops here because find() would match a null key to a null cell.
    if (!isValid() || !key.isValid() || key.isNull())
        return -1;
    try {
        return table->find({table->fieldIndex(keyField)}, QVariantList{key});
    } catch (const MemTableError&) {
        return -1; // a key of another type matches no entry
    }
}

QString FieldLookup::textOf(const QVariant& key) const {
    const int pos = positionOf(key);
    if (pos >= 0)
        return textAt(pos);
    return key.isValid() && !key.isNull() ? key.toString() : QString();
}

} // namespace vemlo
