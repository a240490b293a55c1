#include "notetaker/store/snippet.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace orvak::notetaker::store {
namespace {

// The index keeps no more of a token than this; tokens are compared on it alone.
constexpr std::size_t kMaxTokenBytes = 32768;

struct Hit {
  int pos;     // token position of the phrase's first token in its column
  int phrase;  // index of the phrase in the search
};

struct ColumnScan {
  std::vector<Hit> hits;    // in the index's order: by position, then by phrase
  std::vector<int> firsts;  // positions of the tokens that begin a sentence
  int size = 0;             // tokens in the column
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text up to the given offsets, kept within int as the tokenizer takes it.
int text_length(std::string_view text) { return text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size()); }

}  // namespace

struct SnippetMaker::Impl {
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;
  std::vector<std::vector<std::string>> phrases;  // the tokens of each phrase; its last one a prefix
  std::size_t longest = 0;                        // tokens of the longest phrase

  ~Impl() {
    if (tokenizer) api.xDelete(tokenizer);
  }

  // Calls fn(token, start, end) for each token of the text; fn returns false to stop.
  template <class F>
  void tokenize(std::string_view text, int flags, F&& fn) const {
    struct Context {
      F* fn;
    } context{&fn};
    api.xTokenize(tokenizer, &context, flags, text.data(), text_length(text),
                  [](void* ctx, int tflags, const char* token, int n, int start, int end) -> int {
                    if (tflags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
                    auto* c = static_cast<Context*>(ctx);
                    std::string_view t(token, static_cast<std::size_t>(n < 0 ? 0 : n));
                    if (t.size() > kMaxTokenBytes) t = t.substr(0, kMaxTokenBytes);
                    return (*c->fn)(t, start, end) ? SQLITE_OK : SQLITE_DONE;
                  });
  }

  ColumnScan scan(std::string_view text) const {
    ColumnScan out;
    if (longest == 0) return out;
    std::vector<std::string> ring(longest);
    int position = 0;
    tokenize(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view token, int start, int) {
      const int q = position++;
      ring[static_cast<std::size_t>(q) % longest].assign(token);
      // A sentence begins after a full stop or colon and white space (the index's own rule).
      if (q == 0) {
        out.firsts.push_back(0);
      } else {
        int i = start - 1;
        char c = 0;
        for (; i >= 0; --i) {
          c = text[static_cast<std::size_t>(i)];
          if (!is_blank(c)) break;
        }
        if (i != start - 1 && (c == '.' || c == ':')) out.firsts.push_back(q);
      }
      for (std::size_t k = 0; k < phrases.size(); ++k) {
        const auto& phrase = phrases[k];
        const int n = static_cast<int>(phrase.size());
        if (n == 0 || q - n + 1 < 0) continue;
        bool match = true;
        for (int j = 0; j < n && match; ++j) {
          const std::string& have = ring[static_cast<std::size_t>(q - n + 1 + j) % longest];
          match = j + 1 < n ? have == phrase[static_cast<std::size_t>(j)]
                            : have.compare(0, phrase[static_cast<std::size_t>(j)].size(),
                                           phrase[static_cast<std::size_t>(j)]) == 0;
        }
        if (match) out.hits.push_back({q - n + 1, static_cast<int>(k)});
      }
      return true;
    });
    out.size = position;
    std::sort(out.hits.begin(), out.hits.end(),
              [](const Hit& a, const Hit& b) { return a.pos != b.pos ? a.pos < b.pos : a.phrase < b.phrase; });
    return out;
  }

  int phrase_size(int k) const { return static_cast<int>(phrases[static_cast<std::size_t>(k)].size()); }
};

namespace {

// Hits whose position lies in [start, start + tokens), kept as the window slides forward.
class Window {
public:
  Window(const std::vector<Hit>& hits, std::size_t phrases) : hits_(hits), seen_(phrases, 0) {}
  // Moves to a start at or after the last one.
  void move_to(int start, int tokens) {
    while (hi_ < hits_.size() && hits_[hi_].pos < static_cast<long long>(start) + tokens) add(hits_[hi_++]);
    // Every hit before the start was added above (the hits are in order), so it is dropped here.
    while (lo_ < hi_ && hits_[lo_].pos < start) remove(hits_[lo_++]);
  }
  int score() const { return 1000 * distinct_ + (count_ - distinct_); }
  bool empty() const { return lo_ >= hi_; }
  const Hit& first() const { return hits_[lo_]; }
  const Hit& last() const { return hits_[hi_ - 1]; }

private:
  void add(const Hit& h) {
    if (seen_[static_cast<std::size_t>(h.phrase)]++ == 0) ++distinct_;
    ++count_;
  }
  void remove(const Hit& h) {
    if (--seen_[static_cast<std::size_t>(h.phrase)] == 0) --distinct_;
    --count_;
  }
  const std::vector<Hit>& hits_;
  std::vector<int> seen_;
  std::size_t lo_ = 0, hi_ = 0;
  int distinct_ = 0, count_ = 0;
};

// The hits of one column merged where they overlap, in order.
class Coalesced {
public:
  Coalesced(const std::vector<Hit>& hits, const SnippetMaker::Impl& impl) : hits_(hits), impl_(impl) { next(); }
  void next() {
    start = end = -1;
    while (i_ < hits_.size()) {
      const Hit& h = hits_[i_];
      const int last = h.pos - 1 + impl_.phrase_size(h.phrase);
      if (start < 0) {
        start = h.pos;
        end = last;
      } else if (h.pos <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
      ++i_;
    }
  }
  int start = -1, end = -1;

private:
  const std::vector<Hit>& hits_;
  const SnippetMaker::Impl& impl_;
  std::size_t i_ = 0;
};

}  // namespace

SnippetMaker::SnippetMaker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SnippetMaker::SnippetMaker(SnippetMaker&&) noexcept = default;
SnippetMaker& SnippetMaker::operator=(SnippetMaker&&) noexcept = default;
SnippetMaker::~SnippetMaker() = default;

namespace {

// The index's tokenizer, started on the connection, held by a new Impl.
Result<std::unique_ptr<SnippetMaker::Impl>> index_tokenizer(utils::sqlite::Connection& db) {
  fts5_api* fts = nullptr;
  {
    // The index hands out its interface only as a pointer bound to this statement.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.raw(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return fail(db.last_error());
    sqlite3_bind_pointer(raw, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
    sqlite3_step(raw);
    sqlite3_finalize(raw);
  }
  if (!fts) return fail("The search index's tokenizer is not available.");
  auto impl = std::make_unique<SnippetMaker::Impl>();
  void* user = nullptr;
  if (fts->xFindTokenizer(fts, "unicode61", &user, &impl->api) != SQLITE_OK)
    return fail("The search index's tokenizer is not available.");
  const char* args[] = {"remove_diacritics", "2"};
  if (impl->api.xCreate(user, args, 2, &impl->tokenizer) != SQLITE_OK) {
    impl->tokenizer = nullptr;
    return fail("The search index's tokenizer could not be started.");
  }
  return impl;
}

}  // namespace

Result<SnippetMaker> SnippetMaker::create(utils::sqlite::Connection& db, const std::vector<std::string>& phrase_words) {
  auto made = index_tokenizer(db);
  if (!made) return fail(made.error());
  auto impl = std::move(*made);
  for (const auto& word : phrase_words) {
    std::vector<std::string> tokens;
    impl->tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, [&](std::string_view t, int, int) {
      tokens.emplace_back(t);
      return true;
    });
    impl->longest = std::max(impl->longest, tokens.size());
    impl->phrases.push_back(std::move(tokens));
  }
  return SnippetMaker(std::move(impl));
}

std::string SnippetMaker::make(const std::vector<std::string_view>& columns, const SnippetStyle& style) const {
  const Impl& impl = *impl_;
  const int n = style.tokens;
  int best_score = 0;
  std::size_t best_col = columns.size();
  int best_start = 0;
  int col_size = 0;
  std::vector<ColumnScan> scans;
  scans.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    bytes_read_ += columns[c].size();
    scans.push_back(impl.scan(columns[c]));
    const ColumnScan& s = scans.back();
    Window around_hit(s.hits, impl.phrases.size());
    Window from_sentence(s.hits, impl.phrases.size());
    std::size_t jj = 0;
    for (const Hit& hit : s.hits) {
      const int io = hit.pos;
      around_hit.move_to(io, n);
      {
        const int score = around_hit.score();
        const int first = around_hit.first().pos;
        const int last = around_hit.last().pos + impl.phrase_size(around_hit.last().phrase);
        long long adjusted = first - (n - (last - first)) / 2;
        if (adjusted + n > s.size) adjusted = s.size - n;
        if (adjusted < 0) adjusted = 0;
        if (score > best_score) {
          best_score = score;
          best_col = c;
          best_start = static_cast<int>(adjusted);
          col_size = s.size;
        }
      }
      if (!s.firsts.empty() && s.size > n) {
        while (jj + 1 < s.firsts.size() && s.firsts[jj + 1] <= io) ++jj;
        const int start = s.firsts[jj];
        if (start < io) {
          from_sentence.move_to(start, n);
          const int score = from_sentence.score() + (start == 0 ? 120 : 100);
          if (score > best_score) {
            best_score = score;
            best_col = c;
            best_start = start;
            col_size = s.size;
          }
        }
      }
    }
  }
  if (best_col == columns.size()) return std::string();

  const std::string_view text = columns[best_col];
  const int range_start = best_start;
  const long long range_end = static_cast<long long>(best_start) + n - 1;
  Coalesced hits(scans[best_col].hits, impl);
  while (hits.start >= 0 && hits.start < range_start) hits.next();

  std::string out;
  if (range_start > 0) out += style.ellipsis;
  std::size_t offset = 0;
  int position = 0;
  auto append_to = [&](std::size_t to) {
    if (to > offset) out.append(text.substr(offset, to - offset));
  };
  impl.tokenize(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view, int start_off, int end_off) {
    const int pos = position++;
    if (pos < range_start) return true;
    if (pos > range_end) return false;
    const auto start = static_cast<std::size_t>(start_off), end = static_cast<std::size_t>(end_off);
    if (range_start && pos == range_start) offset = start;
    if (pos == hits.start) {
      append_to(start);
      out += style.open;
      offset = start;
    }
    if (pos == hits.end) {
      if (hits.start < range_start) out += style.open;
      append_to(end);
      out += style.close;
      offset = end;
      hits.next();
    }
    if (pos == range_end) {
      append_to(end);
      offset = end;
      if (pos >= hits.start && pos < hits.end) out += style.close;
    }
    return pos < range_end;
  });
  bytes_read_ += std::min(text.size(), offset);
  if (range_end >= col_size - 1)
    append_to(text.size());
  else
    out += style.ellipsis;
  return out;
}

Result<std::vector<std::string>> bounded_phrases(utils::sqlite::Connection& db, const std::vector<std::string>& words,
                                                 std::size_t phrase_tokens, std::size_t search_tokens) {
  auto made = index_tokenizer(db);
  if (!made) return fail(made.error());
  const SnippetMaker::Impl& impl = **made;
  std::vector<std::string> out;
  std::size_t total = 0;
  for (const auto& word : words) {
    if (total >= search_tokens) break;
    // Every word is required: one said again adds nothing but its work.
    if (std::find(out.begin(), out.end(), word) != out.end()) continue;
    const std::size_t allowed = std::min(phrase_tokens, search_tokens - total);
    std::size_t tokens = 0, kept_end = 0;
    bool cut = false;
    impl.tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, [&](std::string_view, int, int token_end) {
      if (tokens == allowed) {
        cut = true;
        return false;
      }
      ++tokens;
      kept_end = static_cast<std::size_t>(std::max(token_end, 0));
      return true;
    });
    // A word of more tokens ends where its last kept token does.
    std::string kept = cut ? word.substr(0, std::min(kept_end, word.size())) : word;
    if (std::find(out.begin(), out.end(), kept) != out.end()) continue;
    out.push_back(std::move(kept));
    total += tokens;
  }
  return out;
}

}  // namespace orvak::notetaker::store
