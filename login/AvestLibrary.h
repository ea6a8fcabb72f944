#pragma once
// The vendor signing library of the Avest providers, loaded at run time only when an Avest provider is
// installed. The core talks to it only through IAvestLibrary, so tests drive a fake through the same
// calls. The declarations are this program's own: handles are opaque, results are 0 on success.
#include <QString>

#include <cstdint>
#include <memory>

namespace login {

using AvHandle = std::uintptr_t;

// Result codes the core relies on.
constexpr std::uint32_t kAvErrorBase = 0xE82A0100;
constexpr std::uint32_t kAvEnumEnd = 0xE82A0125;   // no more certificates in an enumeration
constexpr std::uint32_t kAvEnumEmpty = 0xE82A0126; // nothing to enumerate
constexpr std::uint32_t kAvAttributeCertificate = 803;

class IAvestLibrary {
public:
    virtual ~IAvestLibrary() = default;

    virtual bool HasEntryPoint(const char* name) const = 0;

    virtual std::uint32_t AvCmInit(std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmGetErrorInfo(AvHandle session, std::uint32_t code, std::uint32_t kind, char* buffer,
                                           std::uint32_t* length, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmLogin(AvHandle params, std::uint32_t paramCount, AvHandle* session,
                                    std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmLogout(AvHandle session, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmOpenMsg(AvHandle session, const void* data, std::uint32_t size, AvHandle* message,
                                      std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmOpenCertEnum(AvHandle session, std::uint32_t kind, const std::uint32_t* params,
                                           AvHandle* enumeration, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmEnumGet(AvHandle enumeration, AvHandle* certificate, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmMsgSetAttribute(AvHandle message, std::uint32_t attribute, AvHandle value,
                                              std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;
    virtual std::uint32_t AvCmCloseHandle(AvHandle handle, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmMsgSign(AvHandle message, std::uint32_t flags) = 0;
    virtual std::uint32_t AvCmGetMsg(AvHandle message, void* buffer, std::uint32_t* length, std::uint32_t flags) = 0;
};

class IAvestLoader {
public:
    virtual ~IAvestLoader() = default;
    // The library, or null: systemError 0 when its file is simply absent, the system's code otherwise.
    virtual std::shared_ptr<IAvestLibrary> Load(int& systemError) = 0;
};

// dlopen of $VEMLO_AVEST_LIBRARY, else "libAvCryptMail.so".
std::shared_ptr<IAvestLoader> systemAvestLoader();

// The entry points the core needs, in the order they are checked, with the role named when one is missing.
struct AvestEntryPoint {
    const char* name;
    const char* role;
};
const AvestEntryPoint* avestEntryPoints(int* count);

} // namespace login
