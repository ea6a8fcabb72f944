#pragma once
// Russian texts for failures of the HTTP transport.
#include <QString>

// The text for an HTTP status, or for a failure without one by the transport's own text.
QString TranslateHTTPError(int status, const QString& transportText);
