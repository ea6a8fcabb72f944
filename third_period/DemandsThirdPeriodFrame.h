#pragma once
// TDemandsThirdPeriodFrame: the third period's tab. The demand list page by page with its search; the
// information panel in two modes — correction (1), where the seller edits his own demand, and the
// counter-demand queue (5), where the counter-demands of the focused lot are listed and one is shown beside
// the demand with its differences marked, and the seller may accept it ("Согласиться"). A buyer only looks
// at the queue. The screen owns its data model (TDemandsThirdPeriodDataModule); styles are chosen at paint
// time: the lists by the demands screen's row delegate (demands/DemandStyles.h, with its state icons), the
// details and goods through the models' style callbacks on the same styles table.
#include "core/Screen.h"
#include "third_period/DemandsThirdPeriodDataModule.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class TDemandsThirdPeriodFrame;
}
namespace vemlo {
class PropertyGrid;
}

class TDemandsThirdPeriodFrame : public QWidget, public vemlo::TScreen {
    Q_OBJECT
public:
    explicit TDemandsThirdPeriodFrame(QWidget* parent = nullptr);
    ~TDemandsThirdPeriodFrame() override;

    // vemlo::TScreen
    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override; // InitialisationFrame
    void refresh(qintptr wParam) override;                          // WM_REFRESH_DATA
    void clear() override;                                          // WM_CLEAR_DATA

    // The payment-condition and delivery-period editors: true with the record changed on OK (default: the
    // modal dialogs of conditions/). Empty: the ellipsis buttons do nothing.
    std::function<bool(TPaymentCondition& condition)> EditPaymentCondition;
    std::function<bool(TDeliveryPeriod& period)> EditDeliveryPeriod;
    // Error boxes titled "Ошибка" and the withdrawal's question (default: the application's boxes).
    std::function<void(const QString& title, const QString& text)> ShowError;
    std::function<bool(const QString& title, const QString& text)> AskQuestion;

    TDemandsThirdPeriodDataModule* model() const { return FModel.get(); }
    int PrButton() const { return FPrButton; }
    bool PanelOpen() const;
    bool AlterPartOpen() const;
    int Message() const { return FMessage; }
    // The counter-demand fields drawn as differing from the own demand.
    const QSet<QString>& Differences() const { return FDifferences; }

    // The screen's actions (the buttons, keys and clicks call them).
    void OpenCorrection();      // "Скорректировать" and the own part's ">"
    void OpenQueue();           // "Очередь встречных заявок", the band's ">", a double click on a demand
    void ClosePanel();
    void Agree();               // "Согласиться"
    void CorrectDemand();       // the own part's "Скорректировать лот №"
    void StepPremium(int d);    // the premium row's step: -1 down, +1 up
    void ChangeCurrency(const QString& name); // "Валюта заявки" chosen
    void DeleteDemand();        // "Снять заявку" (hidden)
    void MarkAlterDifferences();
    QString GetActValue(qint64 act) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildDemandsGrid();
    void buildAlterGrid();
    void buildGoodsGrid();
    void buildOwnDetails();
    void buildAlterDetails();
    void connectActions();
    void FillDemandFilter();
    void ApplyTradeDirection();
    void SetupInfoPanel(int mode);
    void openPanel(bool withAlter);
    void SetOwnDemandEditing(bool own);
    void SetVatAndCurrencyEditing();
    void VatChanged();
    void RefreshInterface();
    void SetPriceStep(double step, const QString& actValue, const QString& currency, bool needRefresh);
    void LockInterface(bool lock);
    void HandleDemandsThirdError(const std::exception& error);
    void Search(bool clearFields);
    void refreshDetails();
    bool ownDemand() const;
    bool seller() const;
    void guarded(const std::function<void()>& action);

    std::unique_ptr<Ui::TDemandsThirdPeriodFrame> ui;
    vemlo::TScreenContext FContext;
    std::unique_ptr<TDemandsThirdPeriodDataModule> FModel;
    vemlo::PropertyGrid* FOwnGrid = nullptr;
    vemlo::PropertyGrid* FAlterGrid = nullptr;
    QSet<QString> FDifferences;
    int FMessage = 0;
    int FPrButton = 0;
    bool FNeedUpdateForFilter = false;
    bool FLocked = false;
    int FLastFocusedDemand = -1;
    qint64 FShownAct = -1; // the VAT rate the own grid showed last
};
