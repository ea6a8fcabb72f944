/*
 * Passes the status and transport text to the SOAP layer's wording.
 */
#include "connection/TranslateHTTPError.h"

#include "soap/TransportErrorText.h"

QString TranslateHTTPError(int status, const QString& transportText) {
    return soap::TransportErrorText(status, transportText);
}
