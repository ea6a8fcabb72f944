#pragma once
// The payment-condition editor "Условия оплаты": the trader composes the payment condition of a demand
// from the combinations the exchange's reference list allows; the readable text is composed by the
// trading server after every change. Both demands screens open it modally on their model's condition
// and take over PayCondition() when it closes with OK.
#include "core/ScreenServer.h"
#include "server/BrovServerClasses.h"

#include <QDialog>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TAppSettings;
class QComboBox;
namespace Ui {
class TFPaymentConditions;
}

// The editor's own server access: one client set up from the settings (address and proxy), the trader
// header attached to every call.
class TPaymentConditionsDataModule {
public:
    using TCallBackRefreshInterfaceProcedure = std::function<void()>;
    using TCallBackErrorProcedire = std::function<void(const std::exception& ErrorExc)>;

    // header and settings must outlive this object.
    TPaymentConditionsDataModule(const TTraderHeader& AOwnSoapHeader, const TAppSettings& AOwnAppSettings,
                                 TCallBackRefreshInterfaceProcedure ACallBackRefreshInterfaceProcedure,
                                 TCallBackErrorProcedire ACallBackErrorProcedire);

    // The server's text of the condition (UTF-8). A SOAP fault goes to the error callback and gives an
    // empty text; a transport error or a non-zero ErrCode is raised.
    std::string GetPayConditionString(const TPaymentCondition& APaymentCondition);

private:
    vemlo::TScreenServer FServer;
    const TTraderHeader& FOwnSoapHeader;
    const TAppSettings& FOwnAppSettings;
    TCallBackRefreshInterfaceProcedure FCallBackRefreshInterfaceProcedure;
    TCallBackErrorProcedire FCallBackErrorProcedire;
};

class TFPaymentConditions : public QDialog {
    Q_OBJECT
public:
    // header and settings must outlive the dialog; the lists are PaymentVolumesList (2 texts an entry),
    // PaymentMomentsList (3) and PaymentConditionsList (5); start is copied and never changed.
    // When the text cannot be composed while loading (a transport error or a refusal of the server), the
    // failure is shown at once and the dialog never opens: exec() answers Rejected, so the caller keeps
    // its record.
    TFPaymentConditions(QWidget* parent, const TTraderHeader& header, const TAppSettings& settings,
                        const TSessionData& session, const QStringList& volumes, const QStringList& moments,
                        const QStringList& conditions, const TPaymentCondition& start);
    ~TFPaymentConditions() override;

    // The condition as composed; the caller takes it over after OK.
    const TPaymentCondition& PayCondition() const { return FPayCondition; }
    // False when loading failed (see the constructor).
    bool Loaded() const { return !FLoadFailed; }

    int exec() override;
    void open() override;
    void setVisible(bool visible) override;

private:
    enum class Share { Prepayment, Delay };
    struct ShareControls;
    ShareControls controls(Share s) const;

    void LoadPayCondition();
    void ReadPayCondition();
    void RefreshPayConditionText();
    void FillPrepaymentMoments();
    void FillDelayMoments();
    void ShowTermOrDate();
    // The message of the first test that fails; empty when the condition may be saved.
    QString CheckPayCondition() const;
    QString CheckShare(Share s) const;

    // Reactions to the controls.
    void nePrepaymentChange();
    void cbDeliveryValueChange();
    void cbPrepaymentMomentChange();
    void cbDelayMomentChange();
    void btnSaveClick();
    // Runs a reaction; a failure of the server call ends it with the general error report.
    void react(const std::function<void()>& reaction);
    // The moments of the selected volume and the current prepayment kind, with the given prepayment moment
    // (nullopt: any) at position 3 and a moment at `position`.
    void fillMoments(QComboBox* box, int position, std::optional<int> prepaymentMoment);
    bool momentsEmpty() const;
    int prepaymentKind() const;
    int termKind(int momentCode) const;

    std::unique_ptr<Ui::TFPaymentConditions> ui;
    const TAppSettings& FAppSettings;
    TSessionData FSessionData;
    QStringList FlstVolumes, FlstMoments, FlstConditions;
    TPaymentCondition FPayCondition;
    std::unique_ptr<TPaymentConditionsDataModule> FPaymentConditionsDataModule;
    bool FValuesSetted = false;
    bool FLoadFailed = false;
};
