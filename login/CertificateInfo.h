#pragma once
// A certificate as the local crypto service describes it. Dates are day counts (0 = missing).
#include <QString>

namespace login {

class TCertificateInfo {
public:
    double ValidFrom = 0;
    double ValidTo = 0;

    QString SubjectCommonName;
    QString SubjectOrganizationName;
    QString SubjectCountryName;
    QString SubjectCity;
    QString SubjectRegion;
    QString SubjectDistrict;
    QString SubjectStreet;
    QString SubjectZip;
    QString SubjectTitle;
    QString SubjectOrganizationUnit;
    QString SubjectSurName;
    QString SubjectSubjectName;
    QString PassportInfo;

    QString IssuerCommonName;
    QString IssuerOrganizationName;
    QString IssuerCountryName;
    QString IssuerCity;
    QString IssuerRegion;
    QString IssuerStreet;
    QString IssuerMail;

    QString IDCertificate;
    QString Keyldentifier;
    QString IssuerKeyldentifier;
    QString KeyUsage;
    QString SubjectType;
    QString ExtendedKeyUsage;
    QString PassportSerial;
    QString UNP;
    QString IncorporationForm;
    bool IsCanBeVisitor = false;

    QString SubjectCredentialDocum;
    QString SubjectCredentialNum;
    double SubjectCredentialDate = 0;
    double SubjectCredentialDateBegin = 0;
    double SubjectCredentialDateEnd = 0;

    QString PublicKey;

    // The text of the login dialog's certificate list: common name, (organisation), validity, issuer.
    QString CertSubjectName() const;
};

} // namespace login
