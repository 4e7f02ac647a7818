#pragma once
// The QR code of the "Connect another app" sheet.

#include <string>

#include <QImage>

namespace zulmo {

// The sheet's payload: with the key, {"key","name":"Zulmo","url"} as JSON; without it, the url
// alone.
std::string qrPayload(const std::string& url, const std::string& key, bool includeKey);
// The code of the payload's UTF-8 bytes, one pixel per module with a 4-module quiet zone, black
// on white; a null image when the payload does not fit in a code.
QImage qrImage(const std::string& payload);

}  // namespace zulmo
