#pragma once
// The deal notice "ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ": a one-sheet .xls workbook made from the
// deal's record and the server's firms and traders texts, saved under
// <documents>/<yyyy.dd.mm>_<session>__Металлопродукция/<deal number>.xls. Data side only: the screen
// shows the failure box and passes the desktop's opener (platform::openUrl). UI thread (the currency
// list of the amount texts).
#include "server/BrovServerClasses.h"
#include "xls/Workbook.h"

#include <QDate>
#include <QString>
#include <QUrl>
#include <functional>
#include <string_view>

namespace deals {

// What one notice is made of, as the deals data module fetches it for a deal.
struct DealNoticeInput {
    std::string_view firmsText;   // Response of GetFirmsParamsByDeal
    std::string_view tradersText; // Response of GetTradersParamsByDeal
    const TDealInfo& deal;        // filled by GetDealParamsByID
    int session = 0;              // Session_ID of the trader header
};

// Text of the failure box (line feed, then carriage return, between the two sentences).
extern const QString kDealNoticeSaveErrorText;
// Caption of the failure box: the application's own name.
QString dealNoticeErrorCaption();

// The notice laid out on `today`. Raises soap::GeneralError when the currency of an amount is not in
// CurrencyList.
xls::Workbook buildDealNotice(const DealNoticeInput& input, const QDate& today);

// "yyyy.dd.mm_<session>__Металлопродукция" (year, day, month).
QString dealNoticeFolderName(const QDate& today, int session);

struct DealNoticeResult {
    QString path; // where the notice is (or would have been) saved
    bool saved = false;
    QString reason; // why it was not saved (for the log; the trader sees kDealNoticeSaveErrorText)
};

// Opens a saved file with the desktop's program for its type; false when that failed.
using FileOpener = std::function<bool(const QUrl&)>;

// Lays the notice out, creates the day's folder in the documents folder when it is missing and saves
// the file over one of the same name; then, when `open` is set, opens it through `opener` (also when
// saving failed, as an older notice may be there). A failure to save is returned, never raised; the
// documents folder that cannot be determined raises soap::GeneralError (GetMyDocumentsFolder).
DealNoticeResult writeDealNotice(const DealNoticeInput& input, bool open, const FileOpener& opener,
                                 const QDate& today = QDate::currentDate());

// Opens a notice file through `opener`; false when there is no opener or it failed.
bool openDealNotice(const QString& path, const FileOpener& opener);

} // namespace deals
