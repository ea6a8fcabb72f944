#pragma once
// Small helpers used across the program: the error check of server results, currency rounding and
// display masks, VAT arithmetic, the exchange clock, version and host facts.
//
// Numbers here are read and written with the system locale (QLocale::system(): its decimal separator,
// no group separators), not with the trading server's format. Currency codes are the letter codes of
// the second column of CurrencyList, matched without regard to case. UI thread only (CurrencyList).
#include "data/MemTable.h"

#include <QString>

#include <string>

// Raises soap::GeneralError with ErrMsg when ErrCode is not 0.
void CheckError(int ErrCode, const QString& ErrMsg);
void CheckError(int ErrCode, const std::string& ErrMsg); // UTF-8, as the server records carry it
void CheckError(int ErrCode, const char* ErrMsg);

// Current UTC time plus two hours, as a day count (data/DayCount.h).
double ExchangeNow();

// Decimals of the currency; soap::GeneralError when the code is not in CurrencyList or its decimals
// element is not an integer.
int CurrencyDecimals(const QString& code);
// "### ### ### ### ### ##0.00", or "### ### ### ### ### ##0" for a currency without decimals.
QString CurrencyFormatMask(const QString& code);
// x rounded to the currency's d decimals: first to d + 4 decimals (ties to even), which clears the
// binary noise of products such as price * quantity, then half away from zero to d decimals.
long double RoundToCurrency(const QString& code, long double x);
// The same rounding to a known number of decimals, for loops that look the currency up once.
long double RoundToDecimals(int decimals, long double x);

// 0-based entry number of the last national currency (fourth column 1) of CurrencyList; -1 when none.
int NationalCurrencyIndex();
// Letter code of that entry; empty when none.
QString NationalCurrencyCode();

// Dotted IPv4 address of the host's own name; empty on failure.
QString GetLocalIPAddress();
// The temporary folder; empty on failure.
QString GetTempFolder();
// The documents folder; soap::GeneralError "SHGetPathFromIDList failed : invalid pidl" when unresolvable.
QString GetMyDocumentsFolder();
// FileVersion of the file's version record; empty when it has none.
QString GetFileVersionString(const QString& fileName);
// First number * 100 + second number of a dotted version text ("3.7.0.12" -> 307); 0 when the text has
// fewer than two dots or its first two parts are not numbers.
int VersionNumber(const QString& versionText);

// VAT amount of price * lot at the rate act (percent text): "-" when act is not a number. formatted:
// the currency display form (CurrencyValueText); otherwise the shortest text (ShortestFloatText).
QString ActAmountText(const QString& act, const QString& code, bool formatted, double price, double lot);
// Cost of price * lot including VAT at the rate act (a text that is not a number counts as 0).
QString CostWithActText(const QString& act, const QString& code, bool formatted, double price, double lot);
// Sum over all rows of dataSet (from its first row; the cursor is left after the last row):
//   field StartPrice, CurPrice, CurPriceAlter: the cost with VAT of field * quantity;
//   field PriceOffer: the rounded field * quantity;  any other field: the rounded field value;
// where quantity is LotValueAlter for CurPriceAlter and LotValue otherwise, and the field is read as its
// text with blanks removed (a text that is not a number counts as 0). Unknown fields are errors.
long double SumColumnWithAct(const QString& field, vemlo::MemTable& dataSet, const QString& act,
                             const QString& code);

// --- number texts in the system locale, shared with the screens and workers ---------------------------
// value formatted with a mask of the form "### ### ##0.00": digit groups of three separated by a blank
// when the mask has blanks, as many decimals as the mask has after '.', rounded half away from zero.
QString FormatFloatMask(const QString& mask, long double value);
// The currency display form: value rounded to 4 decimals (half away from zero), then FormatFloatMask
// with CurrencyFormatMask(code).
QString CurrencyValueText(const QString& code, long double value);
// CurrencyValueText as the mask writes it in full: the blanks of the mask's digit groups that hold no
// digit stay in front ("    1 234,50" with "### ### ### ### ### ##0.00"); a minus sign goes before them.
QString CurrencyValueMaskText(const QString& code, long double value);
// The shortest text that reads back to the (double) value; exponent form only below 1e-4 or from 1e15.
QString ShortestFloatText(long double value);
// A number in the system locale (no group separators); false in *ok (when given) and 0 when it is none.
double ParseSystemFloat(const QString& text, bool* ok = nullptr);
