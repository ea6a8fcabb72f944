/*
 * Gives the shared lists and session values their single definitions and their values at start.
 */
#include "base/Globals.h"

QStringList CurrencyList;
QStringList PaymentVolumesList;
QStringList PaymentMomentsList;
QStringList PaymentConditionsList;
QStringList DeliveryMethodsList;
QStringList DeliveryTermsList;

int CurrentSessionID = 0;
int CurrentSessionType = 0;
int TradeDirection = 0;
int PageRowCount = 1;
QString LastCurrencyName;
