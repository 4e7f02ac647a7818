/*
 * Tests that the audit log scanner agrees with a reference path built on full decoding: the fast
 * checker `AuditLineChecker` is compared with `parseAuditEntry` plus `auditDigest`, and
 * `verifyAuditLines` is compared with `referenceVerify`. Lines and logs come from the fixture's
 * `chainedEntries` and are then damaged by `mutate`, driven by a fixed-seed `mt19937`, so any
 * failing input can be reproduced. Separate cases pin the expected verdict for equivalent
 * encodings, for tampering inside a log big enough to be split, and for an unterminated last
 * piece.
 */
#include "mcpkit/activity/audit_scan.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/mcpkit/activity/audit_chain_fixture.h"

namespace zulmo {
namespace {

using test::chainedEntries;
using test::linesOf;
using test::referenceVerify;

// Only the first match is replaced, and a line without `from` comes back unchanged; for example,
// `"a/b/c"` with `"/"` to `"\/"` gives `"a\/b/c"`.
std::string replacedOnce(std::string line, std::string_view from, std::string_view to) {
  const auto at = line.find(from);
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// Edits a hand or a broken disk might make: random bytes, and rewrites that keep the content
// (spaces, other escapes, key order, extra keys) or change it subtly.
std::string mutate(const std::string& line, std::mt19937& random) {
  // Each call draws from the shared engine and returns an index in [0, n), so the seed fixes the
  // whole sequence of edits.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const std::vector<std::string> bytes = {"a",  "Z",    "0",    "9",    "\"", "\\",
                                                 " ",  "{",    "}",    ",",    ":",  "\x01",
                                                 "\n", "\xff", "\xc3", "\x7f", "-"};
  static const std::vector<std::string> inserts = {
      " ", "\\", "\\/", "\\u0041", "\\u00e9", "\"", ",", "0", "-", "\r", "\t", "\\u000a", "\\n"};
  std::string out = line;
  // There are twenty equally likely branches: 0–1 overwrite one byte, 2–3 insert a token, 4 erases
  // a byte, 5–18 make targeted rewrites, and 19 falls to the default, which truncates.
  switch (pick(20)) {
    case 0:
    case 1:
      out.replace(pick(out.size()), 1, bytes[pick(bytes.size())]);
      return out;
    case 2:
    case 3:
      out.insert(pick(out.size() + 1), inserts[pick(inserts.size())]);
      return out;
    case 4:
      out.erase(pick(out.size()), 1);
      return out;
    case 5:  // white space between tokens
      // The two picks are independent, so half the time the boundary found and the text put in are
      // of different kinds (a colon boundary gets a comma form); that is a structural edit rather
      // than added white space.
      return replacedOnce(out, pick(2) ? "\":" : ",\"", pick(2) ? "\": " : ", \"");
    case 6:
      return " " + out + (pick(2) ? " " : "\r");
    case 7: {  // the same members in reverse order
      // Parsing without exceptions marks invalid input as discarded. `ordered_json` keeps member
      // order, so the reversal actually shows in the output.
      auto json = nlohmann::ordered_json::parse(out, nullptr, false);
      if (json.is_discarded() || !json.is_object()) return out;
      std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
      for (const auto& member : json.items()) members.emplace_back(member.key(), member.value());
      nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
      for (auto it = members.rbegin(); it != members.rend(); ++it) reversed[it->first] = it->second;
      // The dump is compact, and invalid UTF-8 left by an earlier edit is replaced rather than
      // thrown on.
      return reversed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    case 8:
      return replacedOnce(out, "/", "\\/");
    case 9:
      // Both spellings decode to the same newline character, so the content is unchanged.
      return replacedOnce(out, "\\n", pick(2) ? "\\u000a" : "\\u000A");
    case 10:
      return replacedOnce(out, "ok", pick(2) ? "\\u006fk" : "o\\u006B");
    case 11: {
      // The value starts 6 characters on, the length of `"seq":`, and runs to the next comma; for
      // example, `12` becomes `12.0`, `12e0`, `012` or `-12`.
      const auto at = out.find("\"seq\":");
      if (at == std::string::npos) return out;
      const auto end = out.find(',', at);
      const std::string seq = out.substr(at + 6, end - at - 6);
      static const std::vector<std::string> forms = {".0", "e0", "0", "-"};
      const auto& form = forms[pick(forms.size())];
      return out.replace(at + 6, end - at - 6,
                         form == "0"   ? "0" + seq
                         : form == "-" ? "-" + seq
                                       : seq + form);
    }
    case 12:
      // This adds a snapshot member that is either null or an empty string.
      return replacedOnce(out, ",\"time\"",
                          pick(2) ? ",\"snapshot\":null,\"time\"" : ",\"snapshot\":\"\",\"time\"");
    case 13:
      return replacedOnce(out, ",\"tool\"", ",\"extra\":[1,{\"a\":null}],\"tool\"");
    case 14:  // a later duplicate of a key
      // This drops the final character, taken to be the closing brace, and appends a duplicate of
      // a key that appears earlier.
      return out.substr(0, out.size() - 1) + (pick(2) ? ",\"client\":\"Other\"}" : ",\"seq\":1}");
    case 15: {
      const auto at = out.find("\"hash\":\"");
      if (at == std::string::npos) return out;
      // Starting 8 characters past the match (just after `"hash":"`), up to 12 characters of the
      // hash value are uppercased.
      for (std::size_t i = at + 8; i < at + 20 && i < out.size(); ++i) {
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
      }
      return out;
    }
    case 16:
      // The `-0+` prefix makes the undid value no valid JSON number.
      return replacedOnce(out, ",\"undid\":", ",\"undid\":-0+");
    case 17:
      return replacedOnce(out, "\"Claude\"", "\"Cl\\u0061ude\"");
    case 18:
      return replacedOnce(out, "\xe2\x9c\x93", pick(2) ? "\\u2713" : "\xe2\x9c");
    default:
      // This keeps a prefix of random length, which can be the empty string.
      return out.substr(0, pick(out.size() + 1));
  }
}

// Holds the fields compared against the checker's result; the defaults stand for a line that does
// not decode.
struct ReferenceCheck {
  bool decodable = false;
  std::int64_t seq = 0;
  std::optional<std::int64_t> undid;
  std::string prevHash, hash, client;
  bool digestMatches = false;
};

// A parse failure yields the defaults with `decodable` false. `digestMatches` recomputes the
// digest from the decoded entry and compares it with the stored hash.
ReferenceCheck referenceCheck(std::string_view line) {
  auto entry = parseAuditEntry(line);
  if (!entry) return {};
  return {true,
          entry->seq,
          entry->undid,
          entry->prevHash,
          entry->hash,
          entry->client,
          auditDigest(*entry) == entry->hash};
}

TEST(AuditScan, WrittenLinesAreCanonical) {
  for (const auto& entry : chainedEntries(50)) {
    EXPECT_TRUE(isCanonicalAuditLine(serializeAuditEntry(entry))) << serializeAuditEntry(entry);
  }
}

// The fast line check must give exactly the verdict of decode, re-serialise, hash, and a line it
// takes as canonical must be one that re-serialises to itself.
TEST(AuditScan, FastCheckAgreesWithFullDecodingOnMutatedLines) {
  // A fixed seed keeps the 20000 rounds identical on every run.
  std::mt19937 random(2024);
  const auto entries = chainedEntries(60, 5);
  AuditLineChecker checker;
  int canonical = 0, other = 0, otherVerifying = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = serializeAuditEntry(entries[random() % entries.size()]);
    // Each line gets one or two stacked mutations.
    const int edits = 1 + static_cast<int>(random() % 2);
    for (int i = 0; i < edits; ++i) line = mutate(line, random);

    const auto expected = referenceCheck(line);
    // `digestChecked` is asserted below for every decodable line, with the flag passed here set to
    // true.
    const auto actual = checker.check(line, true);
    ASSERT_EQ(actual.decodable, expected.decodable) << line;
    // A canonical line must decode and re-serialise to exactly the same bytes.
    if (isCanonicalAuditLine(line)) {
      ++canonical;
      auto decoded = parseAuditEntry(line);
      ASSERT_TRUE(decoded) << line;
      ASSERT_EQ(serializeAuditEntry(*decoded), line);
    } else {
      ++other;
      if (expected.digestMatches) ++otherVerifying;
    }
    // The remaining fields are compared only when the reference decoded the line.
    if (!expected.decodable) continue;
    ASSERT_EQ(actual.seq, expected.seq) << line;
    ASSERT_EQ(actual.undid, expected.undid) << line;
    ASSERT_EQ(actual.prevHash, expected.prevHash) << line;
    ASSERT_EQ(actual.hash, expected.hash) << line;
    ASSERT_EQ(actual.client, expected.client) << line;
    ASSERT_TRUE(actual.digestChecked);
    ASSERT_EQ(actual.digestMatches, expected.digestMatches) << line;
  }
  // Both paths were exercised, including rewritten lines that still verify.
  EXPECT_GT(canonical, 1000);
  EXPECT_GT(other, 1000);
  // These thresholds prove that the mutation mix reaches both paths, including non-canonical
  // rewrites whose digest still matches.
  EXPECT_GT(otherVerifying, 100);
}

TEST(AuditScan, ChainVerdictAgreesWithFullDecodingOnEditedLogs) {
  std::mt19937 random(99);
  for (int round = 0; round < 1500; ++round) {
    auto lines = test::splitAtFeeds(linesOf(chainedEntries(6, static_cast<unsigned>(round))));
    // Each round deletes a line, swaps two lines (the indices may coincide, leaving the log
    // unchanged), or, in half the rounds, mutates one line.
    switch (random() % 4) {
      case 0:
        lines.erase(lines.begin() + static_cast<long>(random() % lines.size()));
        break;
      case 1:
        std::swap(lines[random() % lines.size()], lines[random() % lines.size()]);
        break;
      default: {
        auto& line = lines[random() % lines.size()];
        line = mutate(line, random);
      }
    }
    std::string bytes;
    // About one line in ten is followed by an empty line, so both verifiers must handle blank
    // lines the same way.
    for (const auto& line : lines) bytes += line + (random() % 10 ? "\n" : "\n\n");
    ASSERT_EQ(verifyAuditLines(bytes), referenceVerify(bytes)) << bytes;
  }
}

TEST(AuditScan, SameContentWrittenDifferentlyStillVerifies) {
  const auto entries = chainedEntries(3);
  const std::string second = serializeAuditEntry(entries[1]);
  struct Case {
    std::string name;
    std::string line;
    ChainStatus status;
  };
  // Each case asserts that an encoding keeping the decoded content still verifies, while any
  // change to decoded text or to the number's form breaks the chain. For example, the
  // four-backslash literal is an escaped backslash that decodes to `\` instead of `/`.
  const Case cases[] = {
      {"as written", second, ChainStatus::intact(3)},
      {"spaces", replacedOnce(replacedOnce(second, "\":", "\" : "), ",\"", " ,\""),
       ChainStatus::intact(3)},
      {"escaped slash", replacedOnce(second, "/", "\\/"), ChainStatus::intact(3)},
      {"unknown key", replacedOnce(second, ",\"tool\"", ",\"x\":1,\"tool\""),
       ChainStatus::intact(3)},
      {"changed text", replacedOnce(second, "milk", "mild"), ChainStatus::broken(1)},
      {"escaped text changed", replacedOnce(second, "/", "\\\\"), ChainStatus::broken(1)},
      {"seq as double", replacedOnce(second, "\"seq\":2", "\"seq\":2.0"), ChainStatus::broken(1)},
  };
  for (const auto& c : cases) {
    // The edited line sits between two untouched ones, so a broken verdict must name index 1,
    // since indices are 0-based.
    const std::string bytes = serializeAuditEntry(entries[0]) + "\n" + c.line + "\n" +
                              serializeAuditEntry(entries[2]) + "\n";
    EXPECT_EQ(verifyAuditLines(bytes), c.status) << c.name;
    EXPECT_EQ(referenceVerify(bytes), c.status) << c.name;
  }
}

TEST(AuditScan, TamperingIsFoundWhereverTheLinesAreCheckedInParallel) {
  const auto entries = chainedEntries(6000, 3, 300);  // about 2 MB: split over threads
  const std::string bytes = linesOf(entries);
  EXPECT_EQ(verifyAuditLines(bytes), ChainStatus::intact(6000));
  // The edits go at the first line, a middle line, a later line and the last line; the verdict
  // must report that line's 0-based index wherever it falls in the split input.
  for (std::size_t at : {0u, 2999u, 4500u, 5999u}) {
    auto lines = test::splitAtFeeds(bytes);
    lines[at] = replacedOnce(lines[at], "Buy", "Bye");
    std::string edited;
    for (const auto& line : lines) edited += line + "\n";
    EXPECT_EQ(verifyAuditLines(edited), ChainStatus::broken(static_cast<std::int64_t>(at)));
  }
}

// An unterminated final piece is ignored while it does not form a whole line. Once whole, it
// counts like any other line, so a valid one extends the count and one that fails verification
// breaks the chain at its index.
TEST(AuditScan, ALastPieceWithoutFeedCountsOnlyWhenWhole) {
  const auto entries = chainedEntries(6);
  const std::string five = linesOf({entries.begin(), entries.begin() + 5});
  const std::string sixth = serializeAuditEntry(entries[5]);
  const struct {
    const char* name;
    std::string bytes;
    ChainStatus status;
  } cases[] = {
      {"a line being written", five + sixth.substr(0, sixth.size() / 2), ChainStatus::intact(5)},
      {"only its first byte", five + "{", ChainStatus::intact(5)},
      {"all but the closing brace", five + sixth.substr(0, sixth.size() - 1),
       ChainStatus::intact(5)},
      {"whole but for the feed", five + sixth, ChainStatus::intact(6)},
      {"a whole line that does not verify", five + replacedOnce(sixth, "Buy", "Bye"),
       ChainStatus::broken(5)},
      // A fragment that a later line follows is a line like any other.
      {"a torn line before another", five + sixth.substr(0, 20) + "\n" + sixth + "\n",
       ChainStatus::broken(5)},
      {"nothing but a fragment", sixth.substr(0, 30), ChainStatus::intact(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyAuditLines(c.bytes), c.status) << c.name;
    EXPECT_EQ(referenceVerify(c.bytes), c.status) << c.name;
  }
}

}  // namespace
}  // namespace zulmo
