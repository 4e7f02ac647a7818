/*
 * Builds the QR code of the connect sheet. qrPayload yields either the bare URL or a JSON object
 * that adds the key. qrImage encodes those bytes at medium error correction and paints one pixel
 * per module inside a white border four modules wide.
 */
#include "gui/settings/qr_code.h"

#include <memory>

#include <qrencode.h>

#include <nlohmann/json.hpp>

namespace zulmo {

std::string qrPayload(const std::string& url, const std::string& key, bool includeKey) {
  if (!includeKey) return url;
  try {
    // nlohmann::json keeps object keys sorted, so the text reads key, name, url whatever order is
    // written here; dump throws on a string that is not valid UTF-8.
    return nlohmann::json{{"name", "Zulmo"}, {"url", url}, {"key", key}}.dump();
  } catch (const nlohmann::json::exception&) {
    return url;  // text that is no valid UTF-8 cannot be written as JSON
  }
}

QImage qrImage(const std::string& payload) {
  // Version 0 lets libqrencode pick the smallest version that fits.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(payload.size()),
                        reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return {};
  constexpr int kQuiet = 4;
  const int width = code->width;
  QImage image(width + 2 * kQuiet, width + 2 * kQuiet, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only bit 0 of a module byte means dark; the other bits are masked off.
      if (code->data[y * width + x] & 1) image.setPixel(x + kQuiet, y + kQuiet, qRgb(0, 0, 0));
    }
  }
  return image;
}

}  // namespace zulmo
