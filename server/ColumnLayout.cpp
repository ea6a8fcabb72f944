#include "server/ColumnLayout.h"

#include "data/DayCount.h"
#include "soap/Errors.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace textlayout {

namespace {

using vemlo::FieldType;

[[noreturn]] void failed(std::size_t row, const Column& c, const std::string& why) {
    throw soap::GeneralError("Строка " + std::to_string(row + 1) + ", столбец " + std::to_string(c.index + 1) +
                             ", поле «" + c.field + "»: " + why);
}

// A column as the rows are read: its field, whether the field takes the typed setter of the column's
// type, and the column's last text with the value it gave (a currency, a unit or a delivery term is
// often the same on many rows in a row: the value is shared instead of decoded and allocated again).
struct Reader {
    int field;
    bool typed;
    std::string_view lastText;
    QString lastValue;
    bool hasLast = false;
    QVariant lastConverted; // a converter's value of lastText
    double lastNumber = 0;  // a number column's value of lastText
    // An earlier number column that reads the same text column (a price given as two fields): this row's
    // text, when that one has read it, is not read again.
    const Reader* sameColumn = nullptr;
};

// Reads one field's text by the column's reader and stores it into the pending row: straight into the
// cell's type when the field has the column's type, through a QVariant otherwise (a table defined
// beforehand, a `convert`, a fallback); raises with the reader's own words.
void store(const Column& c, Reader& reader, std::string_view text, vemlo::MemTable& t) {
    const int field = reader.field;
    const bool typed = reader.typed;
    if (c.convert) {
        // A converter is a function of the text: a text repeating the row before's (a posting date, a
        // VAT rate) takes that row's value without calling it again.
        if (!reader.hasLast || text != reader.lastText) {
            reader.hasLast = false;
            reader.lastConverted = c.convert(text);
            reader.lastText = text;
            reader.hasLast = true;
        }
        const QVariant& v = reader.lastConverted;
        // A converter's number or text of the field's own type goes in as it is (the same cell).
        const FieldType type = c.type;
        const int id = v.typeId();
        if (typed && id == QMetaType::Double && type == FieldType::Float)
            t.setFloat(field, v.toDouble());
        else if (typed && id == QMetaType::Double && type == FieldType::DateTime)
            t.setDateTime(field, v.toDouble());
        else if (typed && id == QMetaType::QString && (type == FieldType::String || type == FieldType::WideString))
            t.setString(field, v.toString());
        else
            t.setValue(field, v);
        return;
    }
    const bool strict = c.read == Read::Strict;
    switch (c.type) {
    case FieldType::Integer:
        if (strict) {
            const int v = textfield::toInt(text);
            typed ? t.setInteger(field, v) : t.setValue(field, v);
        } else if (const auto v = textfield::tryInt(text)) {
            typed ? t.setInteger(field, *v) : t.setValue(field, *v);
        } else {
            t.setValue(field, c.fallback);
        }
        return;
    case FieldType::Float:
        if (typed && reader.hasLast && text == reader.lastText) {
            t.setFloat(field, reader.lastNumber);
        } else if (const Reader* same = reader.sameColumn;
                   typed && same && same->hasLast && same->lastText.data() == text.data()) {
            t.setFloat(field, same->lastNumber);
        } else if (const auto v = textfield::tryFloat(text)) {
            if (typed) {
                t.setFloat(field, *v); // a number read is finite
                reader.lastText = text;
                reader.lastNumber = *v;
                reader.hasLast = true;
            } else {
                t.setValue(field, *v);
            }
        } else if (strict) {
            throw soap::GeneralError(textfield::quoted(text) + " не является числом");
        } else {
            t.setValue(field, c.fallback);
        }
        return;
    case FieldType::DateTime: {
        const std::optional<QDate> v = strict ? std::optional<QDate>(textfield::toDate(text)) : textfield::tryDate(text);
        if (!v)
            t.setValue(field, c.fallback);
        else if (typed && v->isValid())
            t.setDateTime(field, vemlo::toDayCount(*v));
        else
            t.setValue(field, *v);
        return;
    }
    case FieldType::Boolean:
        if (const auto v = textfield::tryInt(text)) {
            typed ? t.setBoolean(field, *v != 0) : t.setValue(field, *v != 0);
        } else if (strict) {
            throw soap::GeneralError(textfield::quoted(text) + " не является признаком (0 или 1)");
        } else {
            t.setValue(field, c.fallback);
        }
        return;
    case FieldType::String:
    case FieldType::WideString:
        if (typed && reader.hasLast && text == reader.lastText) {
            t.setString(field, reader.lastValue);
        } else if (typed) {
            t.setStringUtf8(field, text);
            // The table being built is a copy, which has no change handlers: the cell is the text's value.
            reader.lastText = text;
            reader.lastValue = t.current().asString(field);
            reader.hasLast = true;
        } else
            t.setValue(field, QString::fromUtf8(text.data(), qsizetype(text.size())));
        return;
    }
}

// Whether the typed setter of the column's type takes the field.
bool takesTyped(FieldType column, FieldType field) {
    const auto isText = [](FieldType t) { return t == FieldType::String || t == FieldType::WideString; };
    return column == field || (isText(column) && isText(field));
}

} // namespace

void defineFields(Layout layout, vemlo::MemTable& table) {
    for (const Column& c : layout)
        table.addField(QString::fromUtf8(c.field), c.type, c.size);
}

namespace {

// Rows built aside, one text row at a time: an error leaves the table as it was.
class Filler {
public:
    Filler(Layout layout, const vemlo::MemTable& table, std::size_t rowsHint) : layout_(layout), built_(table) {
        if (built_.fieldCount() == 0)
            defineFields(layout, built_);
        built_.reserve(built_.storedRowCount() + int(rowsHint));
        readers_.reserve(layout.size());
        int next = 0;
        for (const Column& c : layout) {
            const int field = fieldOf(c.field, next);
            readers_.push_back({field, takesTyped(c.type, built_.field(field).type)});
            next = field + 1;
        }
        for (std::size_t i = 0; i < layout.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (layout[i].type == FieldType::Float && layout[j].type == FieldType::Float &&
                    layout[i].index == layout[j].index && !layout[i].convert && !layout[j].convert) {
                    readers_[i].sameColumn = &readers_[j];
                    break;
                }
    }

    void row(std::size_t r, std::span<const std::string_view> row, const RowHook& derive) {
        built_.append();
        for (std::size_t i = 0; i < layout_.size(); ++i) {
            const Column& c = layout_[i];
            const bool missing = c.index < 0 || std::size_t(c.index) >= row.size();
            if (missing && !c.optional)
                failed(r, c, "в строке нет такого столбца (столбцов: " + std::to_string(row.size()) + ")");
            try {
                if (missing)
                    built_.setValue(readers_[i].field, c.fallback);
                else
                    store(c, readers_[i], row[std::size_t(c.index)], built_);
            } catch (const std::exception& e) {
                failed(r, c, e.what());
            }
        }
        if (derive)
            derive(r, row, built_);
        built_.post();
    }

    void finish(vemlo::MemTable& table) {
        built_.first();
        table = std::move(built_);
    }

private:
    // A layout mostly names the table's fields in their order and spelling: those are found from the field
    // after the last one without the case-folded look-up (a page is parsed many times a minute).
    int fieldOf(const char* name, int next) const {
        const int n = built_.fieldCount();
        const QLatin1StringView exact(name);
        for (int k = 0; k < n; ++k) {
            const int f = (next + k) % n;
            if (built_.field(f).name == exact)
                return f;
        }
        return built_.fieldIndex(QString::fromUtf8(name));
    }

    Layout layout_;
    vemlo::MemTable built_;
    std::vector<Reader> readers_;
};

} // namespace

void applyLayout(const TextTable& rows, Layout layout, vemlo::MemTable& table, const RowHook& derive) {
    Filler filler(layout, table, rows.rowCount());
    for (std::size_t r = 0; r < rows.rowCount(); ++r)
        filler.row(r, rows.row(r), derive);
    filler.finish(table);
}

void applyLayout(std::string_view text, Layout layout, vemlo::MemTable& table, const RowHook& derive,
                 std::optional<std::size_t> rowsHint) {
    Filler filler(layout, table, rowsHint ? *rowsHint : textframe::rowCountHint(text));
    textframe::forEachRow(text, [&](std::size_t r, std::span<const std::string_view> row) { filler.row(r, row, derive); });
    filler.finish(table);
}

} // namespace textlayout
