#pragma once
// TDepositFrame: the "Задаток" tab: the session's participants and clients with their deposit balances,
// page by page, and for the broker the switches of the deposit control (one client, the whole session).
#include "core/Screen.h"
#include "deposit/DepositDataModule.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace Ui { class TDepositFrame; }

struct TFirmDepositRecord {
    QString FirmID, FirmName, ClientID, ClientName, Currency;
    QString FreeDeposit, CurrentFreeDeposit, CurrentBlockedDeposit;
    int Excluded = 0; // 1: the client is excluded from the deposit control
};
using TFirmDepositInfo = std::vector<TFirmDepositRecord>;

class TDepositFrame : public QWidget, public vemlo::TScreen {
    Q_OBJECT
public:
    // Asks the question (caption "Задаток", Yes/No); true for Yes. The default is a system-modal box.
    using TConfirm = std::function<bool(const QString& question)>;

    explicit TDepositFrame(QWidget* parent = nullptr);
    ~TDepositFrame() override;

    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override;
    void refresh(qintptr wParam) override;
    void clear() override {}

    void InitialisationFrame(const TTraderHeader& ASoapHeader, const TAppSettings& AAppSettings);
    void GetFirmsDeposit(int AIsNeedControlDeposit);
    void SetConfirm(TConfirm confirm) { FConfirm = std::move(confirm); }

    const TFirmDepositInfo& FirmsDepositInfo() const { return FFirmsDepositInfo; }
    int FrameNum() const { return FFrameNum; }
    int RecordNumber() const { return FRecordNumber; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override; // the grid's resizes set its column widths

private:
    void LayOutColumns();
    void Reload();
    void UpdateButtons();
    void NextPage();
    void PreviousPage();
    void PageSizeChanged();
    void SwitchRow();
    void SwitchAll();
    int SelectedRow() const;
    void ShowError(const std::exception& e);
    template <class Fn> void guarded(Fn&& fn);

    std::unique_ptr<Ui::TDepositFrame> ui;
    std::unique_ptr<TDepositDataModule> FDepositDataModule;
    vemlo::TScreenContext FContext;
    int FRole = 0;
    int FSessionID = 0;
    QString FFirmID, FClientID;
    int FRecordNumber = 1;
    int FPageCount = 30;
    int FFrameNum = 1;
    int FIsNeedControlDeposit = 0;
    QString FTotal = QStringLiteral("0");
    TFirmDepositInfo FFirmsDepositInfo;
    std::optional<int> FPendingRefresh;
    TConfirm FConfirm;
};
