/*
 * Runs a recurrent speech model one frame at a time and compares its probability with a threshold.
 * create checks the model and prepares all tensors before an object exists; push_frame and
 * is_voice both go through judge to probability. Each successful run replaces the state tensors h
 * and c that the next run reads, so frames must come in order, once each, with reset between
 * unrelated streams.
 */
#include "audio_toolkit/vad/silero_vad.h"

#include <cmath>

#include <fmt/format.h>

#include "vocalith/onnx/session.h"

namespace orvak::audio_toolkit::vad {

namespace onnx = vocalith::onnx;

struct SileroVad::Runner {
  onnx::Session session;
  onnx::Value sr;
  onnx::Value h;
  onnx::Value c;
  int64_t sample_rate = 16000;
};

namespace {
constexpr int64_t kStateShape[] = {2, 1, 64};

// Assigns only after the allocation succeeded, so a failure leaves v as it was.
Status<> zero_state(onnx::Value& v) {
  auto z = onnx::Value::zeros<float>(std::span<const int64_t>(kStateShape));
  if (!z) return fail(z.error().message);
  v = std::move(*z);
  return done;
}
}  // namespace

Result<std::unique_ptr<SileroVad>> SileroVad::create(const std::filesystem::path& model, uint32_t sample_rate) {
  auto wrap = [](const std::string& e) { return fail(fmt::format("Failed to create VAD: {}", e)); };
  std::error_code ec;
  // The error_code overload reports a file system error as false instead of throwing.
  if (!std::filesystem::is_regular_file(model, ec)) return wrap(fmt::format("model file not found: {}", model.string()));
  auto session = vocalith::onnx::create_session(model, 1u);
  if (!session) return wrap(session.error().message);
  // Checking the names here makes an unsuitable model fail at creation, not on the first frame.
  for (const char* name : {"input", "sr", "h", "c"}) {
    if (!session->find_input(name)) return wrap(fmt::format("the model has no input '{}'", name));
  }
  for (const char* name : {"output", "hn", "cn"}) {
    if (!session->find_output(name)) return wrap(fmt::format("the model has no output '{}'", name));
  }
  auto runner = std::make_unique<Runner>();
  runner->session = std::move(*session);
  runner->sample_rate = sample_rate;
  const int64_t rate = sample_rate;
  // The empty shape makes the rate a scalar tensor. The rate is only handed to the model: frames
  // stay 480 samples long whatever its value.
  auto sr = onnx::Value::copy_of<int64_t>(std::span<const int64_t>(&rate, 1), std::span<const int64_t>());
  if (!sr) return wrap(sr.error().message);
  runner->sr = std::move(*sr);
  if (auto st = zero_state(runner->h); !st) return wrap(st.error());
  if (auto st = zero_state(runner->c); !st) return wrap(st.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<SileroVad>(new SileroVad(std::move(runner)));
}

SileroVad::SileroVad(std::unique_ptr<Runner> runner) : runner_(std::move(runner)) {}
// Defined here because unique_ptr needs the complete Runner type to delete it.
SileroVad::~SileroVad() = default;

Result<float> SileroVad::probability(std::span<const float> frame) {
  if (frame.size() != kFrame) return fail(fmt::format("expected {} samples, got {}", kFrame, frame.size()));
  auto err = [](const std::string& e) { return fail(fmt::format("Silero VAD error: {}", e)); };
  const int64_t shape[] = {1, static_cast<int64_t>(frame.size())};
  auto input = onnx::Value::copy_of<float>(frame, std::span<const int64_t>(shape));
  if (!input) return err(input.error().message);
  Runner& r = *runner_;
  auto out = r.session.run({{"input", &*input}, {"sr", &r.sr}, {"h", &r.h}, {"c", &r.c}});
  if (!out) return err(out.error().message);
  onnx::Value* prob = out->find("output");
  if (!prob) return err("the model gave no speech probability");
  auto p = prob->data<float>();
  if (!p) return err(p.error().message);
  if (p->empty()) return err("the model gave an empty speech probability");
  // The number is copied out before the outputs are taken apart.
  float value = (*p)[0];
  onnx::Value hn = out->take("hn");
  onnx::Value cn = out->take("cn");
  // Both tensors are checked before either is stored, so h and c always stem from the same frame.
  // Any earlier error return also keeps the previous state.
  if (!hn || !cn) return err("the model gave no recurrent state");
  r.h = std::move(hn);
  r.c = std::move(cn);
  return value;
}

// The comparison is strict: a probability equal to kThreshold is noise.
Result<bool> SileroVad::judge(std::span<const float> frame) {
  auto p = probability(frame);
  if (!p) return fail(p.error());
  // Not-a-number compares false, so it counts as noise.
  return *p > kThreshold;
}

Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  auto voiced = judge(frame);
  if (!voiced) return fail(voiced.error());
  return *voiced ? VadFrame::speech(frame) : VadFrame::noise();
}

Result<bool> SileroVad::is_voice(std::span<const float> frame) { return judge(frame); }

void SileroVad::reset() {
  // A failed allocation leaves the old state; the next frame then still runs.
  (void)zero_state(runner_->h);
  (void)zero_state(runner_->c);
}

}  // namespace orvak::audio_toolkit::vad
