/*
 * Declares the login service's records and both ends of its interface. Each record comes from a
 * field-list macro handed to VEMLO_SOAP_RECORD. The client proxy and the server skeleton take
 * their operations from the same .def file, included twice with VEMLO_OPERATION set differently,
 * so a change there reaches both. A client constructs the proxy from HTTP options and calls the
 * operations on it; a server derives from the skeleton, overrides what it answers and binds the
 * object to a dispatcher. Both ends are built on NoHeader, so no SOAP header type is involved.
 */
#pragma once
// ILogin, the login service: password and signature logins that issue the session key.
// The operations are declared once, in login/LoginIntf.def.
#include "soap/Typed.h"

#include <string>
#include <vector>

// Records of the login service.
#define TAUTHORISATIONDATA_FIELDS(F)                                                                        \
    F(std::string, Login)                                                                                   \
    F(std::string, Password)                                                                                \
    F(std::string, IDApplication)                                                                           \
    F(std::string, ApplicationVersion)
// The list is a macro that takes a macro: every F(type, name) entry describes one field, so a
// field is added or removed in the list alone.
VEMLO_SOAP_RECORD(TAuthorisationData, "urn:LoginClasses", TAUTHORISATIONDATA_FIELDS)

#define TAUTHORISATIONDATAEDS_FIELDS(F)                                                                     \
    F(std::string, TempKey)                                                                                 \
    F(std::string, TempKeySignature)                                                                        \
    F(std::string, IDApplication)                                                                           \
    F(std::string, ApplicationVersion)
VEMLO_SOAP_RECORD(TAuthorisationDataEDS, "urn:LoginClasses", TAUTHORISATIONDATAEDS_FIELDS)

#define TAUTHORIZEDUSERDATA_FIELDS(F)                                                                       \
    F(std::string, SessionKey)                                                                              \
    F(int, IDTrader)                                                                                        \
    F(int, IDFirm)                                                                                          \
    F(int, IDRole)                                                                                          \
    F(int, ErrorCode)                                                                                       \
    F(std::string, WarningMessage)                                                                          \
    F(std::string, IDLanguage)
VEMLO_SOAP_RECORD(TAuthorizedUserData, "urn:LoginClasses", TAUTHORIZEDUSERDATA_FIELDS)

#define TCERTIFICATEOIDREC_FIELDS(F)                                                                        \
    F(std::string, OIDName)                                                                                 \
    F(std::string, OIDValue)
VEMLO_SOAP_RECORD(TCertificateOIDRec, "urn:CryptoClasses", TCERTIFICATEOIDREC_FIELDS)
VEMLO_SOAP_ARRAY(TCertificateOIDRec, "TArrayOfCertificateOIDs", "urn:CryptoClasses")
using TArrayOfCertificateOIDs = std::vector<TCertificateOIDRec>;

// Returned by the signature login; dates are day counts.
#define TSIGNERCERTIFICATEDATA_FIELDS(F)                                                                    \
    F(std::string, SerialNumber)                                                                            \
    F(std::string, PublicKey)                                                                               \
    F(double, ValidFrom)                                                                                    \
    F(double, ValidTo)                                                                                      \
    F(int, ProviderType)                                                                                    \
    F(TArrayOfCertificateOIDs, SubjectInfo)                                                                 \
    F(TArrayOfCertificateOIDs, IssuerInfo)
// SubjectInfo and IssuerInfo are vectors of TCertificateOIDRec, so that record, its array
// registration and the alias have to stay above this one.
VEMLO_SOAP_RECORD(TSignerCertificateData, "urn:CryptoClasses", TSIGNERCERTIFICATEDATA_FIELDS)

// The SMS login, declared by the service and not called by the terminal.
#define TAUTHORISATIONDATAPHONE_FIELDS(F)                                                                   \
    F(int, IDTrader)                                                                                        \
    F(std::string, SMSCode)                                                                                 \
    F(std::string, IDApplication)
VEMLO_SOAP_RECORD(TAuthorisationDataPhone, "urn:LoginClasses", TAUTHORISATIONDATAPHONE_FIELDS)

// Namespace urn:LoginIntf-ILogin.
const soap::InterfaceDesc& ILoginDesc();

// Typed client proxy; one per thread.
class ILogin : public soap::typed::ClientBase<soap::typed::NoHeader> {
public:
    // Explicit, so a bare HttpOptions is not silently turned into a proxy where one is expected.
    explicit ILogin(soap::HttpOptions options);

// Each entry of the .def becomes a member declaration here. VEMLO_OPERATION must be defined before
// the include and undefined after it, so that the skeleton below can give it another meaning.
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "interfaces/LoginIntf.def"
#undef VEMLO_OPERATION
};

// Server skeleton for the stand-in exchange; operations not overridden answer a fault.
class ILoginImpl : public soap::typed::ImplBase<soap::typed::NoHeader> {
public:
    // The override compiles only because the base destructor is virtual, so deleting an
    // implementation through a pointer to this class also runs the derived destructor.
    ~ILoginImpl() override;

#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "interfaces/LoginIntf.def"
#undef VEMLO_OPERATION
};

// Installs a handler for every operation on d; impl must outlive d.
void bindILogin(soap::Dispatcher& d, ILoginImpl& impl);
