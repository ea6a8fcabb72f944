#include "server/ColumnLayout.h"

#include "soap/Errors.h"

#include <QString>

#include <string>
#include <vector>

namespace textlayout {

namespace {

using vemlo::FieldType;

[[noreturn]] void failed(std::size_t row, const Column& c, const std::string& why) {
    throw soap::GeneralError("Строка " + std::to_string(row + 1) + ", столбец " + std::to_string(c.index + 1) +
                             ", поле «" + c.field + "»: " + why);
}

// The value of one field's text by the column's reader; raises with the reader's own words.
QVariant read(const Column& c, std::string_view text) {
    if (c.convert)
        return c.convert(text);
    const bool strict = c.read == Read::Strict;
    switch (c.type) {
    case FieldType::Integer:
        if (strict)
            return textfield::toInt(text);
        if (const auto v = textfield::tryInt(text))
            return *v;
        return c.fallback;
    case FieldType::Float:
        if (const auto v = textfield::tryFloat(text))
            return *v;
        if (strict)
            throw soap::GeneralError(textfield::quoted(text) + " не является числом");
        return c.fallback;
    case FieldType::DateTime:
        if (strict)
            return textfield::toDate(text);
        if (const auto v = textfield::tryDate(text))
            return *v;
        return c.fallback;
    case FieldType::Boolean:
        if (const auto v = textfield::tryInt(text))
            return *v != 0;
        if (strict)
            throw soap::GeneralError(textfield::quoted(text) + " не является признаком (0 или 1)");
        return c.fallback;
    case FieldType::String:
    case FieldType::WideString:
        break;
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

void defineFields(Layout layout, vemlo::MemTable& table) {
    for (const Column& c : layout)
        table.addField(QString::fromUtf8(c.field), c.type, c.size);
}

void applyLayout(const TextTable& rows, Layout layout, vemlo::MemTable& table, const RowHook& derive) {
    vemlo::MemTable built = table; // rows built aside: an error leaves the table as it was
    if (built.fieldCount() == 0)
        defineFields(layout, built);
    std::vector<int> fields;
    fields.reserve(layout.size());
    for (const Column& c : layout)
        fields.push_back(built.fieldIndex(QString::fromUtf8(c.field)));

    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        const std::span<const std::string_view> row = rows.row(r);
        built.append();
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const Column& c = layout[i];
            const bool missing = c.index < 0 || std::size_t(c.index) >= row.size();
            if (missing && !c.optional)
                failed(r, c, "в строке нет такого столбца (столбцов: " + std::to_string(row.size()) + ")");
            try {
                built.setValue(fields[i], missing ? c.fallback : read(c, row[std::size_t(c.index)]));
            } catch (const std::exception& e) {
                failed(r, c, e.what());
            }
        }
        if (derive)
            derive(r, row, built);
        built.post();
    }
    built.first();
    table = std::move(built);
}

} // namespace textlayout
