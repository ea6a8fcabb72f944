/*
 * Loads the AvCm cryptographic library at run time and forwards calls to it, so the program links
 * and starts without it. The loader opens the shared object and hands the handle to a wrapper,
 * which looks up each function by name when it is called and closes the handle when destroyed. A
 * table of entry points with Russian descriptions goes out separately, and HasEntryPoint can test
 * its names against a loaded library. Session, message and certificate handles come from the
 * library, so they must not be used after the last shared pointer to the wrapper is gone.
 */
#include "login/AvestLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace login {
namespace {

// Lists more names than the class below wraps, AvCmImport for one.
const AvestEntryPoint kEntryPoints[] = {
    {"AvCmGetErrorInfo", "обработки ошибок"},
    {"AvCmCloseHandle", "закрытия дескрипторов"},
    {"AvCmInit", "инициализации"},
    {"AvCmLogin", "авторизации"},
    {"AvCmLogout", "завершения сеанса"},
    {"AvCmOpenMsg", "завершения сеанса"},
    {"AvCmMsgSetAttribute", "завершения сеанса"},
    {"AvCmMsgSign", "завершения сеанса"},
    {"AvCmGetMsg", "завершения сеанса"},
    {"AvCmOpenCertEnum", "создания контекста перебора"},
    {"AvCmGetCertAttr", "получения атрибутов сертификата"},
    {"AvCmVerifyCertStatus", "получения состояния атрибутных сертификатов"},
    {"AvCmEnumGet", "перебора сертификатов"},
    {"AvCmGetMsgParam", "проверки типа подписанного сообщения"},
    {"AvCmGetMsgSign", "извлечения ЭЦП"},
    {"AvCmFindCertBySign", "поиска сертификата подписанта"},
    {"AvCmMsgVerifySign", "верификации ЭЦП"},
    {"AvCmGetSignAttr", "получения атрибутов ЭЦП"},
    {"AvCmSetMsgContent", "определения подписанного содержимого"},
    {"AvCmImport", "импорта сертификатов в хранилище"},
};

using U = std::uint32_t;

class DlAvestLibrary : public IAvestLibrary {
public:
    // Takes ownership of a non-null handle from dlopen; the destructor closes it.
    explicit DlAvestLibrary(void* handle) : handle_(handle) {}
    ~DlAvestLibrary() override { dlclose(handle_); }

    bool HasEntryPoint(const char* name) const override { return dlsym(handle_, name) != nullptr; }

    U AvCmInit(U flags) override { return call<U(U)>("AvCmInit", flags); }
    U AvCmGetErrorInfo(AvHandle s, U code, U kind, char* buffer, U* length, U flags) override {
        // The signature is spelled out because dlsym returns an untyped pointer. Neither compiler
        // nor loader compares it with the library's real function, so it has to match exactly.
        return call<U(AvHandle, U, U, char*, U*, U)>("AvCmGetErrorInfo", s, code, kind, buffer, length, flags);
    }
    U AvCmLogin(AvHandle params, U count, AvHandle* session, U flags) override {
        return call<U(AvHandle, U, AvHandle*, U)>("AvCmLogin", params, count, session, flags);
    }
    U AvCmLogout(AvHandle s, U flags) override { return call<U(AvHandle, U)>("AvCmLogout", s, flags); }
    U AvCmOpenMsg(AvHandle s, const void* data, U size, AvHandle* msg, U flags) override {
        return call<U(AvHandle, const void*, U, AvHandle*, U)>("AvCmOpenMsg", s, data, size, msg, flags);
    }
    U AvCmOpenCertEnum(AvHandle s, U kind, const U* params, AvHandle* e, U flags) override {
        return call<U(AvHandle, U, const U*, AvHandle*, U)>("AvCmOpenCertEnum", s, kind, params, e, flags);
    }
    U AvCmEnumGet(AvHandle e, AvHandle* cert, U flags) override {
        return call<U(AvHandle, AvHandle*, U)>("AvCmEnumGet", e, cert, flags);
    }
    U AvCmMsgSetAttribute(AvHandle m, U attr, AvHandle v, U a, U b, U c) override {
        return call<U(AvHandle, U, AvHandle, U, U, U)>("AvCmMsgSetAttribute", m, attr, v, a, b, c);
    }
    U AvCmCloseHandle(AvHandle h, U flags) override { return call<U(AvHandle, U)>("AvCmCloseHandle", h, flags); }
    U AvCmMsgSign(AvHandle m, U flags) override { return call<U(AvHandle, U)>("AvCmMsgSign", m, flags); }
    U AvCmGetMsg(AvHandle m, void* buffer, U* length, U flags) override {
        return call<U(AvHandle, void*, U*, U)>("AvCmGetMsg", m, buffer, length, flags);
    }

private:
    // F is the function's type, such as U(U), and F* the pointer called. A missing symbol yields
    // the error code kAvErrorBase instead of a call through null.
    template <typename F, typename... Args>
    U call(const char* name, Args... args) {
        auto* f = reinterpret_cast<F*>(dlsym(handle_, name));
        return f ? f(args...) : kAvErrorBase; // presence was checked when the library was loaded
    }

    void* handle_;
};

class DlAvestLoader : public IAvestLoader {
public:
    std::shared_ptr<IAvestLibrary> Load(int& systemError) override {
        // With a null result, 0 means the library was not found and any other value means it was
        // found but could not be loaded.
        systemError = 0;
        QByteArray path = qgetenv("VEMLO_AVEST_LIBRARY");
        // An unset and an empty variable are treated alike. The default name has no slash, so
        // dlopen looks for it along the system's library search path.
        if (path.isEmpty())
            path = "libAvCryptMail.so";
        // dlopen is not bound to set errno, so it is cleared to keep an older error from being
        // reported; if it is still 0 after a failure, -1 stands in.
        errno = 0;
        // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load
        // and not a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            if (!why || std::strstr(why, "No such file"))
                return nullptr;
            systemError = errno ? errno : -1;
            return nullptr;
        }
        return std::make_shared<DlAvestLibrary>(handle);
    }
};

} // namespace

// Returns the static table, which the caller must not free; count may be null and otherwise
// receives 20.
const AvestEntryPoint* avestEntryPoints(int* count) {
    if (count)
        *count = int(std::size(kEntryPoints));
    return kEntryPoints;
}

// The loader holds no state: each Load reads the environment variable again and returns a wrapper
// with its own handle.
std::shared_ptr<IAvestLoader> systemAvestLoader() { return std::make_shared<DlAvestLoader>(); }

} // namespace login
