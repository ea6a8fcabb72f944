#pragma once
// The delivery-period editor "Срок поставки": how delivery starts (some methods ask for a start date) and
// the term among that method's terms (some ask for an end date); the readable text is composed by the
// trading server after every change. Both demands screens open it modally on their model's period and
// take over DelivPeriod() when it closes with OK.
#include "core/ScreenServer.h"
#include "server/BrovServerClasses.h"

#include <QDialog>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class TAppSettings;
namespace Ui {
class TFDeliveryPeriod;
}

// The editor's own server access, made up as TPaymentConditionsDataModule.
class TDeliveryPeriodDataModule {
public:
    using TCallBackRefreshInterfaceProcedure = std::function<void()>;
    using TCallBackErrorProcedire = std::function<void(const std::exception& ErrorExc)>;

    // header and settings must outlive this object.
    TDeliveryPeriodDataModule(const TTraderHeader& AOwnSoapHeader, const TAppSettings& AOwnAppSettings,
                              TCallBackRefreshInterfaceProcedure ACallBackRefreshInterfaceProcedure,
                              TCallBackErrorProcedire ACallBackErrorProcedire);

    // The server's text of the period (UTF-8). A SOAP fault goes to the error callback and gives an empty
    // text; a transport error or a non-zero ErrCode is raised.
    std::string GetDeliveryPeriodString(const TDeliveryPeriod& ADeliveryPeriod);

private:
    vemlo::TScreenServer FServer;
    const TTraderHeader& FOwnSoapHeader;
    const TAppSettings& FOwnAppSettings;
    TCallBackRefreshInterfaceProcedure FCallBackRefreshInterfaceProcedure;
    TCallBackErrorProcedire FCallBackErrorProcedire;
};

class TFDeliveryPeriod : public QDialog {
    Q_OBJECT
public:
    // header and settings must outlive the dialog; the lists are DeliveryMethodsList (3 texts an entry)
    // and DeliveryTermsList (4); start is copied and never changed.
    TFDeliveryPeriod(QWidget* parent, const TTraderHeader& header, const TAppSettings& settings,
                     const TSessionData& session, const QStringList& methods, const QStringList& terms,
                     const TDeliveryPeriod& start);
    ~TFDeliveryPeriod() override;

    // The period as composed; the caller takes it over after OK.
    const TDeliveryPeriod& DelivPeriod() const { return FDelivPeriod; }

private:
    void LoadDeliveryPeriod();
    void ReadDeliveryPeriod();
    void RefreshDeliveryPeriodText();
    void FillDeliveryTerms();
    QString CheckDeliveryPeriod() const;

    void cbDeliveryMethodChange();
    void cbDeliveryTermChange();
    void btnSaveClick();
    // Runs a reaction; a failure of the server call ends it with the general error report.
    void react(const std::function<void()>& reaction);
    void showStartDate(bool shown);
    void showEndDate(bool shown);
    // Whether the methods entry of `code` asks for a start date, the terms entry for an end date.
    bool methodAsksStart(int code) const;
    bool termAsksEnd(int code) const;

    std::unique_ptr<Ui::TFDeliveryPeriod> ui;
    const TAppSettings& FAppSettings;
    TSessionData FSessionData;
    QStringList FlstMethods, FlstTerms;
    TDeliveryPeriod FDelivPeriod;
    std::unique_ptr<TDeliveryPeriodDataModule> FDeliveryPeriodDataModule;
    bool FValuesSetted = false;
};
