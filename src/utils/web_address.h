#pragma once

#include <QString>
#include <QUrl>

// Whether the text is an http or https address with a host, the scheme in any letter case.
// The whole text must be the address: a blank or line break anywhere refuses it, so nothing can
// ride along behind it into a command line or a browser (callers that accept surrounding blanks
// trim first). Every other scheme (file:, javascript:, ftp:) is refused.
bool is_http_address(const QString &text);

// The same for an address already parsed (a clicked link).
bool is_http_address(const QUrl &url);
