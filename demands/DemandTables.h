#pragma once
// Field definitions of the demands screen's tables, shared by the workers that fill them, the data
// model that shows them and the price arithmetic that edits them. A worker's table and the model's table
// of the same name have the same fields, so a page or a details answer is taken over by a plain copy.
//
// Each function adds the fields to a table without fields (calling it on a table that has fields is a
// programming error: the names would clash). A string without a width holds 20 characters.
#include "data/MemTable.h"
#include "data/MemTableModel.h"
#include "server/ColumnLayout.h"

namespace demands {

// The page of the demand list (cdsDemands and the list worker's table), in the order of its columns.
void defineDemands(vemlo::MemTable& table);
// Demands whose remaining time is counted down (cdsDatePost).
void defineDatePost(vemlo::MemTable& table);
// Empty tables of these two structures, defined once: a page starts as a copy (which shares the field
// names) instead of defining its fields anew.
const vemlo::MemTable& demandsStructure();
const vemlo::MemTable& datePostStructure();
// The one demand of the information panel (cdsDemandInfo).
void defineDemandInfo(vemlo::MemTable& table);
// The goods of the lot shown, one row per good (cdsCombinedDemands).
void defineCombinedDemands(vemlo::MemTable& table);
// The counter-demands of the focused lot (cdsAlterDemands).
void defineAlterDemands(vemlo::MemTable& table);
// The goods of the selected counter-demand (cdsAlterCombinedDemands).
void defineAlterCombinedDemands(vemlo::MemTable& table);
// Currencies allowed for the demand (cdsCurrency).
void defineCurrency(vemlo::MemTable& table);
// Country and maker pairs (cdsCountryFirmMade).
void defineCountryFirmMade(vemlo::MemTable& table);
// Places of a lot (cdsLocation).
void defineLocation(vemlo::MemTable& table);
// Standard delivery terms allowed for a lot (cdsUslPostLink).
void defineUslPostLink(vemlo::MemTable& table);
// The GetIncotermDeliveryLink answer: column 0 is the name shown, column 1 the code.
extern const textlayout::Column kUslPostLinkLayout[2];

// Every field of the model's table as a column captioned with its name (the screens caption and hide).
void addAllColumns(vemlo::MemTableModel& model);

// A data module's table emptied, or replaced by a worker's copy (current row on the first), inside one
// reset of the model shown over it.
void emptyTable(vemlo::MemTable& table, vemlo::MemTableModel& model);
void replaceTable(vemlo::MemTable& table, vemlo::MemTableModel& model, const vemlo::MemTable& from);

} // namespace demands
