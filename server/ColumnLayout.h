#pragma once
// Column layouts: how the rows of a server text table (server/TextTable.h) become the rows of an
// in-memory table. A worker's response layout is a table in its source, one Column per field:
//
//   const textlayout::Column kFunds[] = {
//       {0, "IdF", FieldType::Integer},                  // strict: "A2" is an error
//       {1, "NameF", FieldType::String, 250},
//   };
//   textlayout::applyLayout(TextTable(response), kFunds, table);
//
// Readers by field type (Strict / Lenient):
//   Integer   textfield::toInt: anything but a decimal integer is an error / else `fallback`
//   Float     textfield::tryFloat (',' decimals): text that does not read is an error / else `fallback`
//   DateTime  textfield::toDate ("dd.MM.yyyy"): an error / else `fallback`
//   Boolean   an integer, 0 false, other true: an error / else `fallback`
//   String, WideString  the UTF-8 text (cut to the field's size by the table)
// `convert` replaces the type's reader (a number in the settings' format, say); what it raises is an error.
// It is a function of the text alone: a text that repeats the row before's gets the value it gave then.
// A row without the column is an error, unless the column is `optional`: it then takes `fallback`.
//
// Errors are soap::GeneralError in Russian naming the row and the column (both counted from 1) and the
// field; the table is then left exactly as it was (the rows are built aside and swapped in).
#include "data/MemTable.h"
#include "server/TextTable.h"

#include <QVariant>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace textlayout {

enum class Read { Strict, Lenient };

// Turns a field's text into the value to store; raises (any std::exception) when the text cannot be one.
using Convert = std::function<QVariant(std::string_view text)>;

struct Column {
    int index;                 // column of the text row, from 0
    const char* field;         // field of the table
    vemlo::FieldType type;
    int size = 0;              // characters, for String and WideString (0: as MemTable::addField)
    Read read = Read::Strict;
    QVariant fallback = {};    // lenient readers' value for text that does not read; optional columns' value
    bool optional = false;     // a row without this column takes `fallback` instead of failing
    Convert convert = {};      // replaces the type's reader
};

using Layout = std::span<const Column>;

// Adds the layout's fields to the table, in the layout's order.
void defineFields(Layout layout, vemlo::MemTable& table);

// Fills the fields a layout cannot give (those made of several columns) on the pending row, after the
// layout's own; row is the text row's number (from 0). What it raises fails the whole text.
using RowHook = std::function<void(std::size_t row, std::span<const std::string_view> fields, vemlo::MemTable& table)>;

// Appends one row per text row (a table without fields first gets the layout's), then puts the table on
// its first row. On an error nothing of the text is in the table.
void applyLayout(const TextTable& rows, Layout layout, vemlo::MemTable& table, const RowHook& derive = {});
// The same over the text itself, each row framed as it is read (TextTable's rules): for long texts read
// once, where a table of every field would only be written and read back. rowsHint: the rows to make room
// for, when the caller has counted them already (textframe::rowCountHint); otherwise they are counted.
void applyLayout(std::string_view text, Layout layout, vemlo::MemTable& table, const RowHook& derive = {},
                 std::optional<std::size_t> rowsHint = std::nullopt);

} // namespace textlayout
