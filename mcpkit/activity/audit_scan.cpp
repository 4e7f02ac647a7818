/*
 * Checks lines of the audit record and the hash chain that links them, with a fast path for lines
 * in canonical form. readCanonical walks the fixed key order with CanonicalReader, whose strings
 * must be escaped and encoded exactly as the serialiser writes them. A line that passes, with no
 * escapes in its key fields, is hashed in place, and any other line goes through parseAuditEntry
 * and auditDigest. AuditBatchChecker spreads a batch over threads, one AuditLineChecker each, and
 * ChainVerifier then takes the results in file order.
 */
#include "mcpkit/activity/audit_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zulmo {
namespace {

// ---- Canonical lines -----------------------------------------------------------------------

enum ByteClass : std::uint8_t {
  kPlain,
  kQuote,
  kBackslash,
  kControl,
  kLead2,
  kLead3,
  kLead4,
  kBad
};

// Built at compile time. Bytes 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 could only
// start overlong two-byte forms, and 0xF5 and up would lead past U+10FFFF, so all of them are
// kBad; 0x7F stays plain because JSON needs no escape for it.
constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t kind = kPlain;
    if (c < 0x20) {
      kind = kControl;
    } else if (c == '"') {
      kind = kQuote;
    } else if (c == '\\') {
      kind = kBackslash;
    } else if (c < 0x80) {
      kind = kPlain;
    } else if (c < 0xC2) {
      kind = kBad;  // continuation byte without a lead, or an overlong lead
    } else if (c < 0xE0) {
      kind = kLead2;
    } else if (c < 0xF0) {
      kind = kLead3;
    } else if (c < 0xF5) {
      kind = kLead4;
    } else {
      kind = kBad;
    }
    table[static_cast<std::size_t>(c)] = kind;
  }
  return table;
}
constexpr auto kByteClass = makeByteClasses();

// The cast to unsigned char makes bytes from 0x80 index 128 to 255 rather than a negative
// position.
inline std::uint8_t classOf(const char* p) { return kByteClass[static_cast<unsigned char>(*p)]; }
// Continuation bytes have 10 as their top two bits, for example 0xA9 & 0xC0 == 0x80.
inline bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips printable ASCII other than '"' and '\\', sixteen bytes at a time where it can.
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Runs only while sixteen whole bytes remain, so the unaligned load never reads past `end`; the
  // shorter tail goes to the byte loop below.
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare flags both control characters and bytes from 0x80 up.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(special);
    // Bit i of the mask stands for byte i, so the lowest set bit is the first special byte: a mask
    // of 0x0010 returns p + 4.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && classOf(p) == kPlain) ++p;
  return p;
}

// Scans a string body that must be written exactly as appendJSONString writes it; `p` is just
// after the opening quotation mark. Returns the closing quotation mark, or nullptr when the body is
// not canonical (or not JSON at all).
const char* scanCanonicalString(const char* p, const char* end, bool& escaped) {
  // Each pass skips a run of plain bytes, then consumes exactly one escape or one multi-byte
  // character, or returns.
  for (;;) {
    p = skipPlain(p, end);
    // The input ended before a closing quotation mark.
    if (p >= end) return nullptr;
    // Plain branches in order of frequency: they predict better than a jump table.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c == '\\') {
      escaped = true;
      // A backslash as the last byte has nothing to escape.
      if (end - p < 2) return nullptr;
      const char e = p[1];
      // The short forms the serialiser writes; anything else, such as "\/", makes the line
      // non-canonical.
      if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p += 2;
        continue;
      }
      // Only control characters without a short form, as \u00xx in lower case.
      if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0') return nullptr;
      if (p[4] != '0' && p[4] != '1') return nullptr;
      int low;
      if (isDigit(p[5])) {
        low = p[5] - '0';
      } else if (p[5] >= 'a' && p[5] <= 'f') {
        low = p[5] - 'a' + 10;
      } else {
        return nullptr;
      }
      const int value = (p[4] - '0') * 16 + low;
      if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') {
        return nullptr;
      }
      p += 6;
      continue;
    }
    // Quote and backslash were handled above and skipPlain never stops on a plain byte, so only
    // control, lead and bad classes reach this switch.
    switch (kByteClass[c]) {
      case kLead2:
        if (end - p < 2 || !isContinuation(p[1])) return nullptr;
        p += 2;
        break;
      case kLead3: {
        if (end - p < 3) return nullptr;
        const auto b1 = static_cast<unsigned char>(p[1]);
        // E0 followed by 80 to 9F would be an overlong form, and ED followed by A0 to BF would
        // encode U+D800 to U+DFFF, so ED A0 80 returns nullptr.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        if (b1 < low || b1 > high || !isContinuation(p[2])) return nullptr;
        p += 3;
        break;
      }
      case kLead4: {
        if (end - p < 4) return nullptr;
        const auto b1 = static_cast<unsigned char>(p[1]);
        // F0 followed by 80 to 8F would be overlong, and F4 followed by 90 or more would exceed
        // U+10FFFF.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        if (b1 < low || b1 > high || !isContinuation(p[2]) || !isContinuation(p[3])) {
          return nullptr;
        }
        p += 4;
        break;
      }
      default:  // raw control character or a byte that is never UTF-8
        return nullptr;
    }
  }
}

// An integer as std::to_chars writes it: no "-0", no leading zeros, within int64.
const char* scanCanonicalInteger(const char* p, const char* end, std::int64_t& value) {
  const char* start = p;
  if (p < end && *p == '-') ++p;
  if (p >= end || !isDigit(*p)) return nullptr;
  // "-0" fails here. For "007", only the first zero is taken and the caller's next literal then
  // fails on the second one.
  if (*p == '0') {
    if (p != start) return nullptr;
    ++p;
  } else {
    while (p < end && isDigit(*p)) ++p;
  }
  // from_chars rejects values past int64, so 9223372036854775808 returns nullptr.
  const auto result = std::from_chars(start, p, value);
  if (result.ec != std::errc() || result.ptr != p) return nullptr;
  return p;
}

struct CanonicalLine {
  std::string_view client;
  std::string_view prevHash;
  std::string_view hash;
  // Offsets of the hash's characters within the line, without its quotation marks; check() removes
  // this span to hash the rest of the line.
  std::size_t hashBegin = 0;  // the hash value's characters within the line
  std::size_t hashEnd = 0;
  std::int64_t seq = 0;
  std::optional<std::int64_t> undid;
  // An escaped field's view holds the escape text and not the decoded value, so check() takes the
  // fast path only when this is true.
  bool plainKeyFields = true;  // client, prevHash and hash hold no escapes
};

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view line)
      : begin_(line.data()), p_(line.data()), end_(line.data() + line.size()) {}

  // Advances only on a match, so a failed try at an optional key leaves the reader where it was.
  bool literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() ||
        std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }
  // The body of a string whose opening quotation mark was part of the literal before it.
  bool string(std::string_view& body, bool& escaped) {
    const char* close = scanCanonicalString(p_, end_, escaped);
    if (close == nullptr) return false;
    body = std::string_view(p_, static_cast<std::size_t>(close - p_));
    // Moves past the closing quotation mark, ready for the next key's literal.
    p_ = close + 1;
    return true;
  }
  bool string(std::string_view& body) {
    bool escaped = false;
    return string(body, escaped);
  }
  bool integer(std::int64_t& value) {
    const char* after = scanCanonicalInteger(p_, end_, value);
    if (after == nullptr) return false;
    p_ = after;
    return true;
  }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  bool atEnd() const { return p_ == end_; }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
};

// The keys must appear in this fixed order, with snapshot and undid optional and no spaces
// anywhere; any difference sends the line to the full decoder.
std::optional<CanonicalLine> readCanonical(std::string_view line) {
  CanonicalReader reader(line);
  CanonicalLine result;
  std::string_view ignored;
  bool clientEscaped = false;
  bool hashEscaped = false;
  bool prevHashEscaped = false;
  if (!reader.literal(R"({"args":")") || !reader.string(ignored)) return std::nullopt;
  if (!reader.literal(R"(,"client":")") || !reader.string(result.client, clientEscaped)) {
    return std::nullopt;
  }
  if (!reader.literal(R"(,"hash":")")) return std::nullopt;
  // Taken after the opening quotation mark, so hashBegin to hashEnd covers the hash's characters
  // only.
  result.hashBegin = reader.offset();
  if (!reader.string(result.hash, hashEscaped)) return std::nullopt;
  result.hashEnd = result.hashBegin + result.hash.size();
  if (!reader.literal(R"(,"outcome":")") || !reader.string(ignored)) return std::nullopt;
  if (!reader.literal(R"(,"prevHash":")") || !reader.string(result.prevHash, prevHashEscaped)) {
    return std::nullopt;
  }
  if (!reader.literal(R"(,"seq":)") || !reader.integer(result.seq)) return std::nullopt;
  // A missing snapshot key leaves the reader unmoved, but a present key whose value fails to scan
  // rejects the line.
  if (reader.literal(R"(,"snapshot":")") && !reader.string(ignored)) return std::nullopt;
  if (!reader.literal(R"(,"time":")") || !reader.string(ignored)) return std::nullopt;
  if (!reader.literal(R"(,"tool":")") || !reader.string(ignored)) return std::nullopt;
  if (reader.literal(R"(,"undid":)")) {
    std::int64_t undid;
    if (!reader.integer(undid)) return std::nullopt;
    result.undid = undid;
  }
  // Anything after the closing brace, a CR for example, makes the line non-canonical.
  if (!reader.literal("}") || !reader.atEnd()) return std::nullopt;
  result.plainKeyFields = !clientEscaped && !hashEscaped && !prevHashEscaped;
  return result;
}

// ---- Checking batches of lines -------------------------------------------------------------

constexpr std::size_t kMinBytesPerThread = std::size_t{256} << 10;
constexpr unsigned kMaxThreads = 4;

// hardware_concurrency may return 0; the clamp keeps the budget between 1 and 4.
unsigned threadBudget() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxThreads);
}

}  // namespace

bool isCanonicalAuditLine(std::string_view line) { return readCanonical(line).has_value(); }

AuditLineCheck AuditLineChecker::check(std::string_view line, bool withDigest) {
  AuditLineCheck result;
  // Any other line, even one in canonical form with an escaped key field, goes through the full
  // decoder below.
  if (auto canonical = readCanonical(line); canonical && canonical->plainKeyFields) {
    result.decodable = true;
    result.seq = canonical->seq;
    result.undid = canonical->undid;
    result.prevHash = canonical->prevHash;
    result.hash = canonical->hash;
    result.client = canonical->client;
    if (withDigest) {
      // The line itself is the serialised entry; leaving out the hash value's characters gives
      // the entry with "hash" set to "".
      sha_.reset();
      // The digest covers prevHash, then the line up to the hash value, then the line after it:
      // for ..."hash":"ab12",... the hashed text reads ..."hash":"",...
      sha_.update(canonical->prevHash);
      sha_.update(line.substr(0, canonical->hashBegin));
      sha_.update(line.substr(canonical->hashEnd));
      result.digestChecked = true;
      // matchesHex accepts lower-case digits only, as the serialiser writes them.
      result.digestMatches = Sha256::matchesHex(sha_.finish(), canonical->hash);
    }
    return result;
  }

  auto entry = parseAuditEntry(line);
  // A line that does not decode leaves decodable and digestMatches false, which breaks the chain
  // there.
  if (!entry) return result;
  // On the heap, so the views taken from it stay valid when the check is moved.
  result.decoded = std::make_unique<AuditEntry>(std::move(*entry));
  const AuditEntry& decoded = *result.decoded;
  result.decodable = true;
  result.seq = decoded.seq;
  result.undid = decoded.undid;
  result.prevHash = decoded.prevHash;
  result.hash = decoded.hash;
  result.client = decoded.client;
  if (withDigest) {
    result.digestChecked = true;
    result.digestMatches = auditDigest(decoded, sha_) == decoded.hash;
  }
  return result;
}

bool ChainVerifier::add(const AuditLineCheck& line) {
  // Once broken, the verifier stays broken and previousSeq_ keeps the last good seq.
  if (broken_) return false;
  // The first line must have seq 1 and prevHash "0". A line checked without a digest has
  // digestMatches false, so it breaks the chain too.
  if (!line.decodable || line.seq != previousSeq_ + 1 || line.prevHash != expectedPrevHash_ ||
      !line.digestMatches) {
    broken_ = true;
    return false;
  }
  // Copied, because the view points into a line that may not outlive the next call.
  expectedPrevHash_.assign(line.hash);
  previousSeq_ = line.seq;
  return true;
}

ChainStatus verifyAuditLines(std::string_view fileBytes) {
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
  splitAuditLines(fileBytes, lines, starts);
  std::vector<AuditLineCheck> checks;
  // The byte count includes the LFs and any dropped pieces; it only sizes the thread count.
  AuditBatchChecker().run(lines, fileBytes.size(), checks, true);
  ChainVerifier chain;
  for (const auto& check : checks) {
    // Stops at the first bad line; the status then names the last seq that held.
    if (!chain.add(check)) break;
  }
  return chain.status();
}

AuditBatchChecker::AuditBatchChecker() {
  for (unsigned i = 0; i < threadBudget(); ++i) {
    // One checker per thread run() may use, since a Sha256 context cannot be shared.
    checkers_.push_back(std::make_unique<AuditLineChecker>());
  }
}

AuditBatchChecker::~AuditBatchChecker() = default;

void AuditBatchChecker::run(const std::vector<std::string_view>& lines, std::size_t bytes,
                            std::vector<AuditLineCheck>& checks, bool withDigests) {
  checks.clear();
  checks.resize(lines.size());
  // At most one thread per 256 KiB and per line: with 4 checkers, 1 MiB gives 4 threads and 300
  // KiB gives 1.
  const std::size_t threads =
      std::min<std::size_t>({checkers_.size(), std::max<std::size_t>(1, bytes / kMinBytesPerThread),
                             std::max<std::size_t>(1, lines.size())});
  auto work = [&](std::size_t part) {
    // Ten lines over four threads split at 0, 2, 5, 7 and 10. The parts do not overlap, and checks
    // is sized beforehand, so threads write disjoint slots without locking.
    const std::size_t first = lines.size() * part / threads;
    const std::size_t last = lines.size() * (part + 1) / threads;
    auto& checker = *checkers_[part];
    for (std::size_t i = first; i < last; ++i) checks[i] = checker.check(lines[i], withDigests);
  };
  // A single part runs on the calling thread, and its exceptions propagate directly.
  if (threads <= 1) {
    work(0);
    return;
  }
  // Every helper is joined before any rethrow, so no thread still writes into checks or uses the
  // captured references; the lowest part's error wins.
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t part = 1; part < threads; ++part) {
    // part is captured by value because the loop variable changes before the thread runs.
    helpers.emplace_back([&, part] {
      try {
        work(part);
      } catch (...) {
        errors[part] = std::current_exception();
      }
    });
  }
  try {
    work(0);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (auto& helper : helpers) helper.join();
  for (auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void splitAuditLines(std::string_view bytes, std::vector<std::string_view>& lines,
                     std::vector<std::size_t>& starts) {
  lines.clear();
  starts.clear();
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto* found =
        static_cast<const char*>(std::memchr(bytes.data() + start, '\n', bytes.size() - start));
    const std::size_t stop =
        found == nullptr ? bytes.size() : static_cast<std::size_t>(found - bytes.data());
    const std::string_view line = bytes.substr(start, stop - start);
    // The writer ends every line with its LF in the same write, so a piece without one is a line
    // only when it is whole.
    if (!line.empty() && (found != nullptr || AuditLineChecker().check(line, false).decodable)) {
      lines.push_back(line);
      starts.push_back(start);
    }
    // After the last piece stop is bytes.size(), so start passes the end and the loop ends.
    start = stop + 1;
  }
}

}  // namespace zulmo
