/*
 * Builds the one-line caption of a certificate; an empty organisation drops its brackets, while
 * the period and the issuer are appended regardless, as in "A (B) на период с 01.02.2024 по
 * 01.02.2026 C".
 */
#include "login/CertificateInfo.h"

#include "data/DayCount.h"

namespace login {

QString TCertificateInfo::CertSubjectName() const {
    // The user's short date format of the terminal (FormatSettings).
    auto date = [](double days) { return vemlo::fromDayCount(days).date().toString(QStringLiteral("dd.MM.yyyy")); };
    QString text = SubjectCommonName;
    if (!SubjectOrganizationName.isEmpty())
        text += QStringLiteral(" (") + SubjectOrganizationName + QStringLiteral(")");
    text += QStringLiteral(" на период с ") + date(ValidFrom) + QStringLiteral(" по ") + date(ValidTo) +
            QStringLiteral(" ") + IssuerCommonName;
    return text;
}

} // namespace login
