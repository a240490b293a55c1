// The whole transcript clean-up of a 1,000-word dictation with 200 custom words (target: under
// a millisecond), and the script conversion of 10,000 Chinese characters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chinese_script/chinese_script.h"
#include "log/log.h"
#include "managers/transcription/finalize_transcript.h"

namespace {

using namespace orvak::managers::transcription;

// A dictation-like text: common words, invented words of varied length (few repeats), some
// fillers, a repeated word and words close to the custom ones.
std::string transcript(std::size_t words) {
  static const char* common[] = {"the", "and", "we", "should", "so", "then", "team", "can", "review", "notes,"};
  static const char* syllables[] = {"ka", "lo", "mer", "tis", "an", "dre", "vu", "sol", "pen", "ix", "or", "bel"};
  static const char* special[] = {"um,", "uh", "data vault", "zentrika", "the the the", "Friday.", "open ai"};
  std::uint32_t seed = 12345;
  // The seed is fixed and the unsigned arithmetic wraps at 32 bits, so each run builds the same
  // text and its timings can be compared with another run's.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) text += ' ';
    // Out of 100 draws, 0 to 44 pick a common word, 45 to 54 a special entry, and the rest an
    // invented word of one to four syllables. An entry such as "the the the" counts as one pick,
    // so the text can hold more than `words` words.
    std::uint32_t r = next() % 100;
    if (r < 45) {
      text += common[next() % 10];
    } else if (r < 55) {
      text += special[next() % 7];
    } else {
      std::size_t n = 1 + next() % 4;
      for (std::size_t k = 0; k < n; ++k) text += syllables[next() % 12];
    }
  }
  return text;
}

// The first seven words are the bare stems; later ones carry their index to stay distinct: 7 gives
// "Kubernetes7", 199 gives "PostgreSQL199". The replacements are set even when `count` is 0.
orvak::settings::AppSettings settings_with_words(std::size_t count) {
  orvak::settings::AppSettings s;
  static const char* stems[] = {"Kubernetes", "DataVault", "Zentrica", "PostgreSQL", "OpenAI", "R&D", "Figma"};
  for (std::size_t i = 0; i < count; ++i) {
    s.custom_words.push_back(std::string(stems[i % 7]) + (i < 7 ? "" : std::to_string(i)));
  }
  s.word_replacements = {{"gonna", "going to"}, {"e mail", "email"}, {"btw", "by the way"}};
  return s;
}

void BM_FinalizeTranscript(benchmark::State& state) {
  // The filter refuses every level, which keeps log output out of the timing.
  orvak::log::install_backend({[](std::string_view, orvak::log::Level) { return false; }, nullptr});
  const std::string text = transcript(1000);
  const orvak::settings::AppSettings s = settings_with_words(static_cast<std::size_t>(state.range(0)));
  const auto source = LanguageSource::UserSelected("en");
  for (auto _ : state) {
    benchmark::DoNotOptimize(finalize_transcript_text(text, s, false, source, {}));
  }
}
// The run with 0 custom words is the baseline: what the 200-word run takes beyond it is the cost
// of matching them.
BENCHMARK(BM_FinalizeTranscript)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ChineseConversion(benchmark::State& state) {
  using namespace orvak::chinese_script;
  // Grows by whole sentences of 90 UTF-8 bytes, so it stops at 334 of them, 10,020 characters.
  std::string text;
  const char* sentence = "我们今天讨论了软件开发的问题这个项目的进展很顺利大家都很满意";  // 30 characters
  while (text.size() < 10000 * 3) text += sentence;
  // The sentence is in simplified script, so argument 1 has characters to change while argument 0
  // converts text already in its target script.
  const auto script = state.range(0) ? ChineseScript::traditional : ChineseScript::simplified;
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert_chinese_script(text, ChineseVariant::Mandarin, script));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ChineseConversion)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
