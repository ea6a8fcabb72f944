#pragma once
// TDemandsFrame: the trading floor of periods 1, 2 and 4 on the main window's first tab. The demands of
// the session page by page (filter, search, sort), and beside them the information panel in which the
// trader reads a demand, corrects his own, bids, places a counter-demand or looks through the queue of
// counter-demands. The screen owns its data model (TDemandsDataModule) and keeps no arithmetic of its
// own beyond the limits of its editors. User-interface thread only.
#include "core/Screen.h"
#include "demands/DemandStyles.h"
#include "demands/DemandsDataModule.h"

#include <QSet>
#include <QWidget>

#include <memory>

namespace Ui { class TDemandsFrame; }
namespace vemlo {
class FieldEditorDelegate;
class HeaderLayoutStore;
class MemTableEditModel;
class PropertyGrid;
} // namespace vemlo
class QTableView;
class QTimer;

// The screen's message boxes (the defaults are modal boxes; tests record).
struct TDemandsFrameDialogs {
    std::function<void(const QString& caption, const QString& text)> Information;
    std::function<void(const QString& caption, const QString& text)> Error;
    std::function<bool(const QString& caption, const QString& text)> Question; // Yes: true
};

class TDemandsFrame : public QWidget, public vemlo::TScreen {
    Q_OBJECT
public:
    // The two condition editors, opened on a copy of the demand's record; true when the trader pressed
    // OK (the record then holds the new conditions). The real dialogs by default; tests may replace them.
    using TEditPaymentCondition = std::function<bool(QWidget* parent, TPaymentCondition& condition)>;
    using TEditDeliveryPeriod = std::function<bool(QWidget* parent, TDeliveryPeriod& period)>;

    // layoutFile: where the grids' layout is kept (empty: the per-user settings of the program).
    explicit TDemandsFrame(QWidget* parent = nullptr, TDemandsOptions options = {}, QString layoutFile = {});
    ~TDemandsFrame() override;

    // --- the main window's interface ---------------------------------------------------------------
    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override;
    void refresh(qintptr wParam) override; // WM_REFRESH_DATA: ApplyPeriodState, then the current page
    void clear() override;                 // WM_CLEAR_DATA
    QWidget* pageGrid() override;

    void SetDialogs(TDemandsFrameDialogs dialogs);
    TEditPaymentCondition EditPaymentCondition;
    TEditDeliveryPeriod EditDeliveryPeriod;

    // --- state ---------------------------------------------------------------------------------------
    TDemandsDataModule* DataModule() const { return FDataModule.get(); }
    int PrButton() const { return FPrButton; }
    int Message() const { return FMessage; }
    double OldPrice() const { return FOldPrice; }
    int CurIdPeriodState() const { return FCurIdPeriodState; }
    bool InfoPanelOpen() const;
    bool AlterPanelShown() const;
    bool Locked() const { return FLocked; }
    double OfferMinimum() const { return FOfferMin; }
    double OfferMaximum() const { return FOfferMax; } // 0: no upper limit
    double LotOfferValue() const; // the demand's offer: the whole lot with VAT, as it would be sent
    const QSet<QString>& AlterDifferences() const { return FAlterDifferences; }
    // The currency last chosen in a panel: the program's one LastCurrencyName (base/Globals.h).
    static QString& LastCurrencyName();

    vemlo::PropertyGrid* GridDemandInfo() const { return FGridDemandInfo; }
    vemlo::PropertyGrid* GridDemandInfoAlter() const { return FGridDemandInfoAlter; }
    QTableView* GridDemands() const;
    QTableView* GridCombinedDemands() const;
    QTableView* GridAlterDemands() const;
    vemlo::HeaderLayoutStore& LayoutStore() const { return *FLayout; }
    // The style a list or grid cell is painted with.
    demands::TCellStyle CellStyle(QTableView* grid, int row, int column) const;
    demands::TCellStyle InfoRowStyle(const QString& field) const;
    demands::TCellStyle AlterRowStyle(const QString& field) const;

    // --- operations under their names ----------------------------------------------------------------
    void ApplyPeriodState();
    void ActionButton(int mode); // the six action buttons' common step (mode 1..5)
    void SetupInfoPanel(int mode);
    void CloseInfoPanel();
    void btnEditDemandInfoClick();
    void SetPriceStep(double AStep, const QString& AActValue, const QString& ACurrency, bool ANeedRefreshDemandInfo);
    void LockInterface(bool lock);
    void HandleDemandsError(const std::exception& error);
    void MarkAlterDifferences();
    void RefreshInterface();
    void FilterBranchesByClient(const QString& code, bool force);
    QString GetActValue(const QVariant& act) const;
    void ChangeAct(const QVariant& act);
    void ChangeCurrency(const QString& name);
    void ChangeClient(const QString& code);
    void SetOwnDemandEditing(bool own);
    void DeleteAlterDemand();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Builders of what the layout file cannot hold.
    void buildDemandList();
    void buildInfoGrid();
    void buildAlterGrid();
    void buildGoodsGrid();
    void buildAlterList();
    void buildLegend();
    void connectActions();

    void InitialisationFrame();
    void FillDemandKinds();
    void DemandKindChanged();
    void ApplySearch();
    void ClearSearch();
    void SortChanged(int index);
    void NextPage();
    void PreviousPage();
    void FocusedDemandChanged();
    void FocusedAlterChanged();
    void OpenInfoPanel();
    void ShowAlterPanel(bool shown);
    void SetFundsRowVisible(bool visible);
    void SetLocationFilter(bool onlyDash);
    void OpenPaymentCondition();
    void OpenDeliveryPeriod();
    void ShowCapped(bool capped);
    void forwardResets(vemlo::MemTableModel& from, vemlo::MemTableModel* to);
    double StepRow(int steps, bool offerRow);
    bool EnterQuantity(const QModelIndex& index, const QVariant& value, bool goods);
    void ShowError(const QString& text);
    void ShowStandardError(const std::exception& error);
    template <class Fn> void guarded(Fn&& fn);

    // Values of the focused list row / of the demand in the panel.
    int FocusedLot() const;
    int FocusedDemand() const;
    bool FocusedIsOwn() const;
    QString PanelAct() const;
    int SessionType() const;
    int PeriodType() const;
    bool PeriodActive() const;
    QString ConfirmText(int mode) const;

    std::unique_ptr<Ui::TDemandsFrame> ui;
    TDemandsOptions FOptions;
    QString FLayoutFile;
    vemlo::TScreenContext FContext;
    TGlobalDataModule* FGlobal = nullptr;
    std::unique_ptr<TDemandsDataModule> FDataModule;
    TDemandsFrameDialogs FDialogs;

    vemlo::PropertyGrid* FGridDemandInfo = nullptr;
    vemlo::PropertyGrid* FGridDemandInfoAlter = nullptr;
    vemlo::MemTableEditModel* FGoodsModel = nullptr;
    vemlo::FieldEditorDelegate* FGoodsEditors = nullptr;
    demands::TStyledRowDelegate* FListDelegate = nullptr;
    demands::TStyledRowDelegate* FAlterListDelegate = nullptr;
    demands::TStyledRowDelegate* FGoodsDelegate = nullptr;
    std::unique_ptr<vemlo::HeaderLayoutStore> FLayout;
    QTimer* FCountdown = nullptr;

    int FPrButton = 0;
    double FOldPrice = 0;
    int FCurIdPeriodState = 0;
    bool FNeedUpdateForFilter = false;
    int FMessage = 0;
    int LastFocusedLot = -1;
    int FPanelDemand = 0; // IdDemand of the demand the panel was loaded for
    double FOfferMin = 0, FOfferMax = 0, FQuantityMax = 0;
    bool FLocked = false;
    bool FSubmitting = false;     // a sending operation is running
    bool FUnlockedInSubmit = false;
    bool FOwnEditing = false;
    bool FInitialised = false;
    QSet<QString> FAlterDifferences;
};
