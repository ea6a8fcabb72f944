#pragma once
// The start-up sequence: path loader, update check, login, session setup (notice board and session
// chooser), currency list and reference-lists worker, run on the data module before the main window
// exists. User-interface thread only; every dialog it opens is modal.
#include "connection/PathLoader.h"
#include "login/ClientLogin.h"
#include "noticeboard/MessageBoard.h"
#include "update/UpdateComp.h"

#include <QString>

#include <exception>
#include <memory>

class TGlobalDataModule;

class TStartupSequence {
public:
    // The components are created with their design-time values; dialogs: the windows of the update
    // check and the notice board (the real ones unless given).
    explicit TStartupSequence(TGlobalDataModule& dataModule, std::shared_ptr<TUpdateDialogs> updateDialogs = {},
                              std::shared_ptr<TMessageBoardDialogs> boardDialogs = {});
    ~TStartupSequence();

    TPathLoader PathLoaderBrov;
    TUpdateComp CUpdateComp;
    login::TClientLogin ClientLoginBrov;
    TMessageBoard MessageBoardBrov;

    // The whole sequence; true when the main window is to be created. An unexpected error is shown in
    // the standard error box and the sequence starts again at the path loader.
    bool Run();
    // How many times Run began at the path loader (1 without restarts).
    int Starts() const { return FStarts; }

    // Session setup: header from the login, notice board, session chooser, workplace, direction.
    bool SessionSetup();

    // The text a transport error of the session setup shows.
    static QString TransportErrorText(int status, const QString& message);

private:
    bool RunOnce();
    void ShowError(const QString& text);
    // Shows the error of a session-setup step; false when the setup is to end, a rethrow (of a server
    // fault) when the sequence is to start again.
    void HandleSetupError(const std::exception& error);

    TGlobalDataModule& FDataModule;
    int FStarts = 0;
};
