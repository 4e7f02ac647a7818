/*
 * Checks the settings panes' pure helpers, plus one small widget, against fixed expectations: the
 * log chain verdict, the usage tiles, port parsing, the connection test's outcome, the relay
 * status lines and the QR payload and image. Most tests loop over a table of cases, comparing each
 * function's result field by field. The tile width test builds real widgets, so it needs a
 * QApplication and lets the layout run before it measures.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>

#include "gui/settings/activity_settings.h"
#include "gui/settings/connections_settings.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/qr_code.h"
#include "gui/settings/setup_views.h"
#include "gui/settings/stats_settings.h"

namespace zulmo {
namespace {

using namespace std::chrono;

// An intact chain is always labelled "Verified", and its caption uses the singular for one entry.
// A broken chain carries the entry number into its label and has no caption.
TEST(ChainVerdictText, ByStatus) {
  const struct {
    ChainStatus chain;
    const char* label;
    const char* caption;
    bool intact;
  } cases[] = {
      {ChainStatus::intact(1), "Verified", "1 entry, unchanged since it was written", true},
      {ChainStatus::intact(2), "Verified", "2 entries, none changed", true},
      {ChainStatus::broken(7), "Tampered after entry 7", "", false},
  };
  for (const auto& c : cases) {
    const auto verdict = chainVerdict(c.chain);
    EXPECT_EQ(verdict.label, c.label);
    EXPECT_EQ(verdict.caption, c.caption);
    EXPECT_EQ(verdict.intact, c.intact);
  }
}

// An empty summary still gives four tiles. The count tile shows "0", while tiles 2 and 3 show a
// dash, and tile 2 has no detail line.
TEST(StatTiles, DashesWithoutData) {
  const auto tiles = statTileTexts(UsageSummary{});
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[2].value, "-");
  EXPECT_EQ(tiles[2].detail, "");
  EXPECT_EQ(tiles[3].value, "-");
  EXPECT_EQ(tiles[0].value, "0");
}

// Equal shares whatever the values; a long value shrinks to half size, and no further.
TEST(StatTiles, EqualWidthsAndLongValuesShrinkToHalf) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  StatTile total(QStringLiteral("Total calls"));
  StatTile busiest(QStringLiteral("Most used"));
  // Both tiles get stretch 1, so the layout splits the row's 360 px evenly, however long either
  // value is.
  layout->addWidget(&total, 1);
  layout->addWidget(&busiest, 1);
  total.set(QStringLiteral("3"));
  busiest.set(QStringLiteral("list_reminders_in_the_groceries_list"));
  row.resize(360, 80);
  row.show();
  // Processing events lets the layout place the shown row and the tiles fit their values before
  // anything is measured.
  QApplication::processEvents();
  EXPECT_EQ(total.width(), busiest.width());
  EXPECT_DOUBLE_EQ(total.valueScale(), 1.0);
  EXPECT_LT(busiest.valueScale(), 1.0);
  EXPECT_GE(busiest.valueScale(), 0.5);
  // Shrinking changes only the scale; the full text stays as the tile's value.
  EXPECT_EQ(busiest.value(), "list_reminders_in_the_groceries_list");
  // A short value brings the scale back to 1.0 at once, with no events processed in between.
  busiest.set(QStringLiteral("x"));
  EXPECT_DOUBLE_EQ(busiest.valueScale(), 1.0);
}

// Only plain ASCII decimal digits from 1 to 65535 are accepted, with surrounding spaces trimmed.
// Signs, inner spaces, other scripts' digits, 0, 65536 and a number too long for any integer all
// give no port.
TEST(PortField, OnlyWholePortNumbers) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {{"4590", 4590},
               {" 8080 ", 8080},
               {"65535", 65535},
               {"1", 1},
               {"0", {}},
               {"65536", {}},
               {"-5", {}},
               {"+5", {}},
               {"12a", {}},
               {"", {}},
               {"4 590", {}},
               {"٤٥٩٠", {}},
               {"99999999999999999999", {}}};
  // Streaming the input names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(parsePort(QString::fromUtf8(c.text)), c.port) << c.text;
}

// A test passes only when the computer answered with status 200 and a JSON-RPC body holding
// "result". An "error" member, a 401 or an unparseable body all give the same "did not answer
// properly" text, and no answer gives "Could not reach".
TEST(ConnectionTest, OutcomeTexts) {
  const struct {
    bool answered;
    int status;
    const char* body;
    bool relay;
    bool passed;
    const char* text;
  } cases[] = {
      {true, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})", false, true,
       "Your computer answered. 12 ms."},
      {true, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true,
       "Your computer answered from the internet. 12 ms."},
      {true, 200, R"({"jsonrpc":"2.0","id":1,"error":{}})", false, false,
       "Your computer did not answer properly. Try turning the server off and on again."},
      {true, 401, R"({"result":{}})", false, false,
       "Your computer did not answer properly. Try turning the server off and on again."},
      {true, 200, "not json", false, false,
       "Your computer did not answer properly. Try turning the server off and on again."},
      {false, 0, "", false, false,
       "Could not reach your computer. Check that the server is running, then try again."},
  };
  for (const auto& c : cases) {
    // The 12 passed in is the elapsed milliseconds, which is why passing texts end in "12 ms.".
    // With relay set, the text says the answer came from the internet.
    const auto outcome = connectionTestOutcome(c.answered, c.status, c.body, c.relay, 12);
    EXPECT_EQ(outcome.passed, c.passed) << c.text;
    EXPECT_EQ(outcome.text, c.text);
  }
}

TEST(RelayStatus, TitlesAndDetails) {
  EXPECT_EQ(relayStateTitle(RelayState::retrying), "Trying again");
  // The second argument picks the "off" advice: turn the relay on, or start the server first.
  EXPECT_EQ(relayStatusDetail(RelayState::off, true), "Turn this on to use the address.");
  EXPECT_EQ(relayStatusDetail(RelayState::off, false), "Start the server to use the address.");
  EXPECT_EQ(relayStatusDetail(RelayState::connecting, true), "Getting this computer online.");
  EXPECT_EQ(relayStatusDetail(RelayState::connected, true), "Your apps can reach this computer.");
  EXPECT_EQ(relayStatusDetail(RelayState::retrying, false),
            "Cannot reach the relay right now. Zulmo keeps trying.");
}

TEST(QRCode, PayloadAndImage) {
  // Without the flag the payload is the URL alone. With it, the payload is a JSON object of key,
  // name and URL.
  EXPECT_EQ(qrPayload("http://127.0.0.1:4590/mcp", "k", false), "http://127.0.0.1:4590/mcp");
  EXPECT_EQ(qrPayload("https://a.example/mcp", "k", true),
            R"({"key":"k","name":"Zulmo","url":"https://a.example/mcp"})");
  // Text that is no UTF-8 cannot go into JSON: the url alone.
  EXPECT_EQ(qrPayload("http://x/mcp", "\xff", true), "http://x/mcp");
  // The image is square, with a white quiet zone at the corner and black finder pixels already at
  // (4, 4).
  const QImage image = qrImage("http://127.0.0.1:4590/mcp");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), image.height());
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));  // the quiet zone
  EXPECT_EQ(image.pixel(4, 4), qRgb(0, 0, 0));        // the finder pattern's corner
}

}  // namespace
}  // namespace zulmo
