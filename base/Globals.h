#pragma once
// Application-wide reference lists and session globals, read by many screens.
// User-interface thread only: workers take the values they need during their hand-over step, which runs
// on that thread.
#include <QString>
#include <QStringList>

// Reference lists: created empty at start, filled once, never cleared. An entry is a fixed number of
// consecutive strings (CurrencyList 4, PaymentVolumesList 2, PaymentMomentsList 3, PaymentConditionsList 5,
// DeliveryMethodsList 3, DeliveryTermsList 4); the last entry of a list may be incomplete, so readers
// count whole entries only.
extern QStringList CurrencyList;
extern QStringList PaymentVolumesList;
extern QStringList PaymentMomentsList;
extern QStringList PaymentConditionsList;
extern QStringList DeliveryMethodsList;
extern QStringList DeliveryTermsList;

// The chosen trading session, set during session setup.
extern int CurrentSessionID;
extern int CurrentSessionType;
// 1 buyer, 2 seller (reversed for sessions of type 12); 0 until the session setup has set it.
extern int TradeDirection;
// Demand rows per page, kept up to date by the main window. Starts at 1 (the least the window ever
// sets), so the page arithmetic never divides by zero before the first resize.
extern int PageRowCount;
// The currency name last chosen in a demand panel, one for the whole program: a choice of the same
// currency again changes nothing. The demands screens of every period share it.
extern QString LastCurrencyName;
