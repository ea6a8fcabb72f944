#pragma once
// A lookup list over a reference table (not owned): the field stores the key of an entry, the trader
// sees its text. The entries are the table's visible rows in its order, so a filtered reference table
// (the branches of the chosen client) gives a filtered list.
#include "data/MemTable.h"

namespace vemlo {

struct FieldLookup {
    const MemTable* table = nullptr;
    QString keyField;
    QString displayField; // empty: the key is shown

    bool isValid() const { return table && table->findField(keyField) >= 0; }
    int count() const { return isValid() ? table->rowCount() : 0; }
    QVariant keyAt(int pos) const;
    QString textAt(int pos) const;
    // Position of the entry with the key, -1 when there is none (or the key cannot be one).
    int positionOf(const QVariant& key) const;
    // The entry's text; a key that is not in the list shows as itself, so nothing stored is hidden.
    QString textOf(const QVariant& key) const;
};

} // namespace vemlo
