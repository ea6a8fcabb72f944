/*
 * Offers the message operations as plain methods over one shared helper. A method wraps its server
 * call in a lambda that fills local variables, and the helper hands it on with the shared header
 * and the error callback. The lambdas capture locals by reference, so the call must be over before
 * the method returns.
 */
#include "messages/MessageDataModule.h"


TMessageDataModule::TMessageDataModule(const TAppSettings& settings, const TTraderHeader& header,
                                       TCallBackRefreshInterfaceProcedure refresh, TCallBackErrorProcedire error)
    : FServer(settings), FOwnSoapHeader(header), FRefresh(std::move(refresh)), FError(std::move(error)) {}

bool TMessageDataModule::call(const vemlo::TScreenServer::Operation& op) {
    return FServer.call(FOwnSoapHeader, op, FError);
}

std::string TMessageDataModule::GetAllTraders() {
    std::string response;
    if (!call([&](IBrovServer& s, std::string& msg, int& code) { s.GetAllTraders(response, msg, code); })) return {};
    return response;
}

std::string TMessageDataModule::ReceiveMessage(int AMsgID) {
    std::string response;
    if (!call([&](IBrovServer& s, std::string& msg, int& code) { s.ReceiveMessage(response, AMsgID, msg, code); }))
        return {};
    return response;
}

void TMessageDataModule::SendMessage(int AIDTo, const std::string& AMsgText, int& AIDMsg) {
    // The server call works on a copy, so after a fault or an exception the caller's AIDMsg keeps
    // its old value.
    int id = AIDMsg;
    if (call([&](IBrovServer& s, std::string& msg, int& code) { s.SendMessage(AIDTo, AMsgText, id, msg, code); }))
        AIDMsg = id;
}

std::string TMessageDataModule::GetMessageTempl(const std::string& ASoftwareID) {
    std::string response;
    if (!call([&](IBrovServer& s, std::string& msg, int& code) {
            s.GetMessageTempl(response, ASoftwareID, msg, code);
        }))
        return {};
    return response;
}
