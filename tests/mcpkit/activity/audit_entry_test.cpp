/*
 * Pins down the audit line format and the texts that go into it. serializeAuditEntry is checked
 * against nlohmann's compact, sorted-key output as a reference. parseAuditEntry is checked for
 * round trips and for strict field kinds, and auditDigest and sealAuditEntry for what the hash
 * covers. The helpers that turn tool arguments, values and results into an entry's short texts are
 * checked for sorting, number forms and cutting. activityReport is checked for how the window's
 * copy decides whether Undo is offered.
 */
#include "mcpkit/activity/audit_entry.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_report.h"
#include "mcpkit/activity/sha256.h"
#include "mcpkit/core/json_value.h"
#include "mcpkit/core/tool.h"

namespace zulmo {
namespace {

// A fixed entry with no snapshot and no undid. The hashes are 64-character fillers rather than
// real digests, which the format tests do not need.
AuditEntry sampleEntry() {
  AuditEntry entry;
  entry.seq = 3;
  entry.time = "2026-01-05T08:30:00Z";
  entry.client = "Claude";
  entry.tool = "add_reminder";
  entry.args = "title=Milk";
  entry.outcome = "ok";
  entry.prevHash = std::string(64, 'a');
  entry.hash = std::string(64, 'b');
  return entry;
}

// What nlohmann writes for the same entry: the reference the hand-written serialiser must match.
std::string nlohmannLine(const AuditEntry& entry) {
  // nlohmann's default object keeps its keys sorted. dump(-1) with ensure_ascii false writes one
  // compact line and leaves UTF-8 as it is, and the replace handler turns invalid UTF-8 into
  // U+FFFD. Optional fields are added only when present, matching the rule that absent fields are
  // left out.
  nlohmann::json json = {{"args", entry.args},         {"client", entry.client},
                         {"hash", entry.hash},         {"outcome", entry.outcome},
                         {"prevHash", entry.prevHash}, {"seq", entry.seq},
                         {"time", entry.time},         {"tool", entry.tool}};
  if (entry.snapshot) json["snapshot"] = *entry.snapshot;
  if (entry.undid) json["undid"] = *entry.undid;
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(AuditEntry, LineHasSortedKeysAndLeavesOutAbsentFields) {
  auto entry = sampleEntry();
  EXPECT_EQ(serializeAuditEntry(entry),
            R"({"args":"title=Milk","client":"Claude","hash":")" + entry.hash +
                R"(","outcome":"ok","prevHash":")" + entry.prevHash +
                R"(","seq":3,"time":"2026-01-05T08:30:00Z","tool":"add_reminder"})");
  // Written as a JSON-escaped string, snapshot sorts between seq and time; undid sorts last, after
  // tool.
  entry.snapshot = R"({"id":"x/y"})";
  entry.undid = 2;
  EXPECT_EQ(serializeAuditEntry(entry), nlohmannLine(entry));
  EXPECT_NE(serializeAuditEntry(entry).find(R"("snapshot":"{\"id\":\"x/y\"}","time")"),
            std::string::npos);
  EXPECT_TRUE(serializeAuditEntry(entry).ends_with(R"("tool":"add_reminder","undid":2})"));
}

TEST(AuditEntry, StringEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"Grüße ✓ 🎉", "\"Grüße ✓ 🎉\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& c : cases) {
    auto entry = sampleEntry();
    entry.client = c.text;
    const auto line = serializeAuditEntry(entry);
    EXPECT_NE(line.find(R"("client":)" + c.written + ","), std::string::npos) << line;
    if (c.text.find('\xff') == std::string::npos) {
      EXPECT_EQ(line, nlohmannLine(entry));
    }
  }
}

// Seed 7 keeps the 500 rounds reproducible. The pieces mix quotes, backslashes, control bytes,
// DEL, multi-byte characters and JSON punctuation, and seq and undid can be negative. Each line
// must both match the reference and parse back to an equal entry.
TEST(AuditEntry, MatchesNlohmannOnRandomText) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"a",    "Z",    " ", "\"", "\\", "/", "\n", "\t", "\x01",
                                           "\x1f", "\x7f", "é", "€",  "😀",  "{", "}",  ":",  ","};
  for (int round = 0; round < 500; ++round) {
    auto entry = sampleEntry();
    auto text = [&] {
      std::string s;
      // Each text has 0 to 11 pieces, so empty fields are covered too.
      const int n = static_cast<int>(random() % 12);
      for (int i = 0; i < n; ++i) s += pieces[random() % pieces.size()];
      return s;
    };
    entry.args = text();
    entry.client = text();
    entry.outcome = text();
    entry.tool = text();
    if (random() % 2) entry.snapshot = text();
    if (random() % 2) entry.undid = static_cast<std::int64_t>(random()) - 1000;
    entry.seq = static_cast<std::int64_t>(random()) * (random() % 2 ? 1 : -1);
    ASSERT_EQ(serializeAuditEntry(entry), nlohmannLine(entry));
    ASSERT_EQ(parseAuditEntry(serializeAuditEntry(entry)), entry);
  }
}

// Decoding accepts only exact kinds. seq must be an integer that fits int64, so text, 3.0 and a
// value beyond int64 all fail, and required fields may not be missing or mistyped. Null for
// snapshot or undid reads as absent and unknown keys are ignored, so those lines still equal the
// sample. A top-level array, a line cut short and an empty line fail.
TEST(AuditEntry, DecodingIsStrictAboutKinds) {
  const std::string base = serializeAuditEntry(sampleEntry());
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string line = base;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    std::string name;
    std::string line;
    bool decodes;
  };
  const Case cases[] = {
      {"canonical", base, true},
      {"seq as text", replaced(R"("seq":3)", R"("seq":"3")"), false},
      {"seq as double", replaced(R"("seq":3)", R"("seq":3.0)"), false},
      {"seq beyond int64", replaced(R"("seq":3)", R"("seq":18446744073709551615)"), false},
      {"seq missing", replaced(R"("seq":3,)", ""), false},
      {"client as number", replaced(R"("client":"Claude")", R"("client":7)"), false},
      {"hash missing", replaced(R"("hash":")" + std::string(64, 'b') + "\",", ""), false},
      {"snapshot as number", replaced(R"("time")", R"("snapshot":1,"time")"), false},
      {"snapshot null", replaced(R"("time")", R"("snapshot":null,"time")"), true},
      {"undid as text",
       replaced(R"("tool":"add_reminder")", R"("tool":"add_reminder","undid":"1")"), false},
      {"undid null", replaced(R"("tool":"add_reminder")", R"("tool":"add_reminder","undid":null)"),
       true},
      {"unknown key", replaced(R"("tool")", R"("zzz":[1,2],"tool")"), true},
      {"array", "[" + base + "]", false},
      {"not JSON", base.substr(0, base.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto entry = parseAuditEntry(c.line);
    EXPECT_EQ(entry.has_value(), c.decodes) << c.name;
    if (entry && c.decodes) {
      EXPECT_EQ(*entry, sampleEntry()) << c.name;
    }
  }
}

// The digest is the SHA-256 hex of prevHash followed by the line written with hash set to empty.
// The first two checks are the standard SHA-256 vectors for the empty string and abc. Changing the
// stored hash leaves the digest unchanged.
TEST(AuditEntry, DigestCoversPrevHashAndTheLineWithAnEmptyHash) {
  EXPECT_EQ(Sha256::hexDigest(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hexDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto entry = sampleEntry();
  entry.seq = 1;
  entry.prevHash = "0";
  auto blank = entry;
  blank.hash = "";
  const auto digest = auditDigest(entry);
  EXPECT_EQ(digest, Sha256::hexDigest("0" + serializeAuditEntry(blank)));
  EXPECT_NE(serializeAuditEntry(blank).find(R"("hash":"")"), std::string::npos);
  entry.hash = "anything";
  EXPECT_EQ(auditDigest(entry), digest);  // the stored hash itself is not covered
}

// The one-pass form used when appending writes what digest-then-serialise writes, also when the
// texts before the hash look like the hash key.
TEST(AuditEntry, SealingMatchesDigestThenSerialise) {
  // One Sha256 object is reused for all four texts, so sealing must not carry state over from the
  // previous call. The texts sit in args and client, which sort before hash in the line.
  Sha256 sha;
  for (const std::string text : {"", R"(,"hash":"")", "\",\"hash\":\"\"", "Grüße \x01"}) {
    auto entry = sampleEntry();
    entry.args = text;
    entry.client = text + "x";
    entry.hash = "stale";
    auto expected = entry;
    expected.hash = auditDigest(entry);
    EXPECT_EQ(sealAuditEntry(entry, sha), serializeAuditEntry(expected)) << text;
    // sealAuditEntry also stores the new hash in the entry, replacing the stale one.
    EXPECT_EQ(entry.hash, expected.hash) << text;
  }
}

// Integral doubles keep a .0, and others use the shortest form that reads back. Very small values
// (1e-5 and below) and large ones switch to exponent form with at least two exponent digits:
// 9007199254740992.0 is still written in full, but 9007199254740994.0 and 1e16 are not. Null is
// empty, and arrays are bracketed and joined with ", ", where a null inside leaves nothing.
// Objects use quoted keys and [:] when empty, and data becomes a base64 data URL.
TEST(AuditEntry, ValueTextForms) {
  struct Case {
    JSONValue value;
    std::string text;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {std::int64_t{42}, "42"},
      {std::int64_t{-7}, "-7"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9.007199254740994e+15"},
      {1e16, "1e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {true, "true"},
      {false, "false"},
      {nullptr, ""},
      {JSONArray{}, "[]"},
      {JSONArray{"a", std::int64_t{1}, JSONArray{true, nullptr}}, "[a, 1, [true, ]]"},
      {JSONObject{}, "[:]"},
      {JSONObject{{"k", "v"}, {"n", std::int64_t{2}}}, R"(["k": v, "n": 2])"},
      {JSONData{"text/plain", "hi"}, "data:text/plain;base64,aGk="},
  };
  for (const auto& c : cases) EXPECT_EQ(auditValueText(c.value), c.text) << c.text;
}

// Arguments are sorted by key and joined as key=value with ", ". Each value text is limited to 80
// characters counted as characters, not bytes. So 81 x become 79 x plus …, 80 characters in all,
// and 81 two-byte é become 79 of them (158 bytes) plus …. Keys are never cut, and an array is
// rendered first and then cut as one text, opening bracket included.
TEST(AuditEntry, ArgumentSummarySortsAndCuts) {
  const std::string eighty(80, 'x');
  const std::string eightyOne(81, 'x');
  std::string eightyWide;
  for (int i = 0; i < 80; ++i) eightyWide += "é";
  struct Case {
    std::string name;
    JSONObject arguments;
    std::string summary;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"sorted", {{"b", std::int64_t{1}}, {"a", "x"}}, "a=x, b=1"},
      {"80 kept", {{"k", eighty}}, "k=" + eighty},
      {"81 cut", {{"k", eightyOne}}, "k=" + std::string(79, 'x') + "…"},
      {"200 cut", {{"k", std::string(200, 'y')}}, "k=" + std::string(79, 'y') + "…"},
      {"80 two-byte characters kept", {{"k", eightyWide}}, "k=" + eightyWide},
      {"cut counts characters",
       {{"k", eightyWide + "é"}},
       "k=" + eightyWide.substr(0, 79 * 2) + "…"},
      {"key not cut", {{std::string(100, 'k'), "v"}}, std::string(100, 'k') + "=v"},
      {"array cut as a whole",
       {{"list", JSONArray(30, JSONValue("ab"))}},
       "list=[" +
           [] {
             std::string s;
             for (int i = 0; i < 30; ++i) s += i ? ", ab" : "ab";
             // The opening bracket plus these 78 characters make the 79 kept before the ellipsis.
             return s.substr(0, 78);
           }() +
           "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(auditArgumentSummary(c.arguments), c.summary) << c.name;
}

// A result not flagged as an error gives ok whatever its text. An error gives its first text item,
// cut like the summary but at 160 characters (161 become 159 plus …), or error when it has no
// text.
TEST(AuditEntry, Outcome) {
  struct Case {
    std::string name;
    ToolResult result;
    std::string outcome;
  };
  const Case cases[] = {
      {"success", ToolResult::text("Done."), "ok"},
      {"explicit false", ToolResult{{{"x"}}, false}, "ok"},
      {"failure", ToolResult::failure("Nope."), "Nope."},
      {"no text", ToolResult{{}, true}, "error"},
      {"160 kept", ToolResult::failure(std::string(160, 'f')), std::string(160, 'f')},
      {"161 cut", ToolResult::failure(std::string(161, 'f')), std::string(159, 'f') + "…"},
      {"first item only", ToolResult{{{"one"}, {"two"}}, true}, "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(auditOutcome(c.result), c.outcome) << c.name;
}

// date() parses time and falls back to TimePoint::min() for text it cannot read. isError follows
// the outcome: false for ok, true for the failure text.
TEST(AuditEntry, DateReadsTheTimeBack) {
  auto entry = sampleEntry();
  EXPECT_EQ(iso8601(entry.date()), "2026-01-05T08:30:00Z");
  entry.time = "yesterday";
  EXPECT_EQ(entry.date(), TimePoint::min());
  EXPECT_FALSE(entry.isError());
  entry.outcome = "Nope.";
  EXPECT_TRUE(entry.isError());
}

// The windows' copy keeps no undo payload, only whether Undo is offered: an entry with a snapshot
// that no undo entry names yet.
TEST(ActivityReport, OffersUndoForASnapshotNoUndoNames) {
  // Entry 2 has a snapshot and is not in undone, so it alone is undoable. Entry 3 is named in
  // undone and entry 4 has no snapshot. The 1 MiB snapshot only makes the payload large; the tool,
  // date, client counts and chain status must come through unchanged.
  AuditReport report;
  report.undone = {3};
  report.byClient = {{"Claude", 2}};
  report.chain = ChainStatus::broken(1);
  auto entry = [](std::int64_t seq, std::optional<std::string> snapshot) {
    AuditEntry e = sampleEntry();
    e.seq = seq;
    e.snapshot = std::move(snapshot);
    return e;
  };
  report.entries = {entry(2, std::string(1 << 20, 'x')), entry(3, "{}"), entry(4, std::nullopt)};
  const auto shown = activityReport(report);
  ASSERT_EQ(shown.entries.size(), 3u);
  EXPECT_TRUE(shown.entries[0].undoable);
  EXPECT_FALSE(shown.entries[1].undoable);
  EXPECT_FALSE(shown.entries[2].undoable);
  EXPECT_EQ(shown.entries[0].tool, report.entries[0].tool);
  EXPECT_EQ(shown.entries[0].date(), report.entries[0].date());
  EXPECT_EQ(shown.byClient, report.byClient);
  EXPECT_EQ(shown.chain, report.chain);
}

}  // namespace
}  // namespace zulmo
