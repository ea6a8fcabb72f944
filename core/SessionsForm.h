#pragma once
// TSessionsForm ("Сессии"): the modal chooser of the trading session after login. Lists the sessions
// of Get_Sessions, refreshes them every 15 seconds keeping the current one, refuses sessions that are
// formed but not active (stage 14) and ended ones (stage 20), fills the shared TSessionData with the
// chosen session and hands its session and section ids back.
//
// Threading contract: user-interface thread only; the refresh call blocks the dialog while it runs.
#include "data/MemTable.h"
#include "data/MemTableModel.h"
#include "server/BrovServerClasses.h"
#include "server/TradingCodes.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QModelIndex;
class QPushButton;
class QTableView;
class QTimer;
class TAppSettings;

// A new Get_Sessions call: returns its ErrCode, the error text in AResponse and the sessions text in
// SessionsList (the data module's sessions-list wrapper).
using TCallBackSessionFunction = std::function<int(std::string& AResponse, std::string& SessionsList)>;

class TSessionsForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 15000;
    static constexpr int kStageFormedNotActive = trading::SessionStage::Formed;
    static constexpr int kStageFinished = trading::SessionStage::Finished;

    // Fills the table from the sessions text and starts the timer. A text that cannot be read (a
    // non-integer where an integer belongs, a row too short) raises soap::GeneralError.
    TSessionsForm(QWidget* AOwner, const std::string& Sessions);
    ~TSessionsForm() override;

    TAppSettings* FAppSettings = nullptr;
    TSessionData* FSessionData = nullptr;
    TCallBackSessionFunction FCallBackSessionFunction;
    int FIdSession = 0;
    int FIdSection = 0;

    vemlo::MemTable cdsSetSessions;

    // Empties the table and fills it from the text; "Выбрать" follows whether rows are there. On an
    // error the rows before the bad one stay, and the error is raised.
    void FillSessions(const std::string& Sessions);
    // One refresh: the callback, then the table refilled with the same session current when it is
    // still listed. Errors are shown; the dialog stays open and the timer keeps running.
    void TimerSessionsTimer();
    // "Выбрать" or a double click on the current row.
    void btnSelectClick();

private:
    void chooseRow(int row);
    void showError(const QString& text);
    void showInfo(const QString& text);
    int currentRow() const;
    void selectRow(int row);
    void updateSelectButton();

    vemlo::MemTableModel* FModel = nullptr;
    QLabel* lblSelectSession = nullptr;
    QTableView* GridSessions = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* TimerSessions = nullptr;
};

// Shows the chooser modally (session setup). True when the trader chose a session; IdSession and
// IdSection are, in any case, the dialog's ids when it closed (0 when none was chosen). A sessions text
// that cannot be read raises soap::GeneralError before the dialog opens.
bool ShowSessionsForm(const std::string& Sessions, TAppSettings* AppSettings, TSessionData& SessionData,
                      TCallBackSessionFunction CallBack, int& IdSession, int& IdSection, QWidget* parent = nullptr);
