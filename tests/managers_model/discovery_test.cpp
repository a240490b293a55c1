/*
 * Checks how model files on disk become registry entries, and how names are turned into paths
 * inside the Hugging Face cache. The scans take a registry that already holds the known models,
 * add what they find and leave the rest alone, so the tests compare its size before and after to
 * catch extra entries. Lookup by repository, revision and file name is a separate path with
 * stricter reading of refs, and several cases pin down where the two differ. Tests that touch the
 * disk build their files in an isolated home before they scan or look anything up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "managers/model/hf_cache.h"
#include "managers/model/model_manager.h"
#include "tests/support/hub_layout.h"
#include "tests/support/log_capture.h"

using namespace orvak::managers::model;
using orvak::test::GgufWriter;
using orvak::test::HubLayout;
using orvak::test::IsolatedHome;
using orvak::test::touch;
using orvak::test::write_file;
using orvak::test::speech_gguf;

namespace fs = std::filesystem;

namespace {
const std::string kV3 = "tilvo-computer/parakeet-tdt-0.6b-v3-gguf";
// Forty characters long. The padded refs further down are calculated from this length, so another
// length would move them off the limit.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// The known models must be in place before a scan, because the scan uses them to decide whether a
// file belongs to an existing entry, is another quantisation of a catalog model or is something
// new.
ModelRegistry base_registry() {
  ModelRegistry r;
  for (auto& m : builtin_models()) r[m.id] = m;
  for (auto& m : hinglish_presets()) r[m.id] = m;
  seed_catalog_models(r);
  return r;
}
}  // namespace

TEST(CustomModels, TableOfFolderEntries) {
  IsolatedHome home;
  fs::path dir = home.dir() / "models";
  fs::create_directories(dir);
  touch(dir / "ggml-small.bin");                                        // a built-in row's file
  touch(dir / "small.bin");                                             // stem equals an existing id
  touch(dir / "parakeet-tdt-0.6b-v3-Q4_K_M.gguf");                      // a catalog quantisation
  touch(dir / "parakeet-tdt-0.6b-v3-Q8_0.gguf");                        // a catalog default file
  touch(dir / "LOUD.BIN");                                              // upper-case suffix
  touch(dir / ".hidden.gguf");
  touch(dir / "a.b");
  touch(dir / "notes.txt");
  fs::create_directories(dir / "folder.gguf");
  // 3 << 20 bytes are exactly 3 MB, the size expected below. The underscore and the hyphen in the
  // name both become spaces in the title.
  write_file(dir / "my_tuned-model.bin", std::string(3 << 20, 'z'));         // a custom .bin
  // A name made of blanks counts as no name, so the title is built from the file name instead.
  GgufWriter().str("general.name", "  ").str("general.architecture", "llama").write(dir / "blank-name.gguf");
  // The name is trimmed, and both Chinese variants reduce to zh, which is listed once. Two
  // languages remain, and language selection is on.
  GgufWriter().str("general.name", " Named One ").strings("general.languages", {"zh-Hans", "zh-Hant", "en"})
      .boolean("stt.capability.streaming", true).write(dir / "named.gguf");
  // A file that can't be parsed is still offered, titled from its file name and without languages.
  // The suffix is enough for the models folder.
  write_file(dir / "broken.gguf", "not gguf");
  fs::create_symlink(dir / "absent-target", dir / "dangling.gguf");

  orvak::test::LogCapture logs;
  ModelRegistry reg = base_registry();
  std::size_t before = reg.size();
  // The result carries an error, so false means success.
  ASSERT_FALSE(ModelManager::discover_custom_models(dir, reg));

  std::string q4 = kV3 + "/parakeet-tdt-0.6b-v3-Q4_K_M.gguf";
  // Looking up with square brackets inserts a missing key, which would also change the size
  // checked at the end. The presence check therefore comes first and is fatal.
  ASSERT_TRUE(reg.count(q4));
  EXPECT_EQ(reg[q4].name, "Parakeet TDT 0.6B v3 (Q4_K_M)");
  EXPECT_TRUE(reg[q4].is_downloaded);
  EXPECT_FALSE(reg[q4].is_custom);
  EXPECT_EQ(std::get<HuggingFaceSource>(reg[q4].source).repo_id, kV3);

  ASSERT_TRUE(reg.count("my_tuned-model"));
  EXPECT_EQ(reg["my_tuned-model"].name, "My Tuned Model");
  EXPECT_EQ(reg["my_tuned-model"].size_mb, 3u);
  EXPECT_EQ(reg["my_tuned-model"].description, "Not officially supported");
  EXPECT_TRUE(reg["my_tuned-model"].is_custom);
  EXPECT_EQ(reg["my_tuned-model"].source, ModelSource(LocalSource{}));

  EXPECT_EQ(reg["blank-name"].name, "Blank Name");  // unknown architecture still offered here
  EXPECT_EQ(reg["named"].name, "Named One");
  EXPECT_EQ(reg["named"].supported_languages, (std::vector<std::string>{"zh", "en"}));
  EXPECT_TRUE(reg["named"].supports_streaming);
  EXPECT_TRUE(reg["named"].supports_language_selection);
  EXPECT_TRUE(reg.count("broken"));
  EXPECT_TRUE(reg["broken"].supported_languages.empty());

  EXPECT_EQ(reg.size(), before + 5);  // q4, my_tuned-model, blank-name, named, broken
  bool logged = false;
  for (auto& r : logs.of(kModelLogTarget)) {
    // The small file is reported as 0 MB because sizes are cut down to whole megabytes.
    if (r.message == "Discovered custom murmex-core model: named (named.gguf, 0 MB, streaming=true)") logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST(CustomModels, MissingFolderIsNotAnError) {
  IsolatedHome home;
  ModelRegistry reg;
  EXPECT_FALSE(ModelManager::discover_custom_models(home.dir() / "nope", reg));
  EXPECT_TRUE(reg.empty());
}

// The context changes step by step, and each check builds on the values set before it. An explicit
// hub home replaces the profile's default folder. Portable mode adds the user's regular cache as a
// second root, after the portable one.
TEST(HfCache, RootsWithAndWithoutPortableMode) {
  HfCacheContext ctx;
  ctx.profile_dir = "/home/u";
  EXPECT_EQ(hf_cache_roots_for(ctx), (std::vector<fs::path>{"/home/u/.cache/huggingface/hub"}));
  ctx.hf_home = "/p/huggingface";
  EXPECT_EQ(hf_cache_roots_for(ctx), (std::vector<fs::path>{"/p/huggingface/hub"}));
  ctx.portable = true;
  EXPECT_EQ(hf_cache_roots_for(ctx), (std::vector<fs::path>{"/p/huggingface/hub", "/home/u/.cache/huggingface/hub"}));
  // When the original home is the portable one, the root is listed once, so the same folder is not
  // searched twice.
  ctx.original_hf_home = "/p/huggingface";
  EXPECT_EQ(hf_cache_roots_for(ctx), (std::vector<fs::path>{"/p/huggingface/hub"}));
  // An original home takes the place of the profile's default folder as the second root.
  ctx.original_hf_home = "/orig";
  EXPECT_EQ(hf_cache_roots_for(ctx), (std::vector<fs::path>{"/p/huggingface/hub", "/orig/hub"}));
  // With neither a profile nor a hub home there is no root at all, rather than a path relative to
  // the working folder.
  HfCacheContext nobody;
  EXPECT_TRUE(hf_cache_roots_for(nobody).empty());
}

TEST(HfCache, ResolveFollowsRefsAndFallsBackToMain) {
  IsolatedHome home;
  HubLayout hub(home.hub());
  hub.ref("org/r", "main", kCommit);
  hub.file("org/r", kCommit, "m.gguf", "data");
  hub.file("org/r", kCommit, "bundle/b.gguf", "data");
  hub.ref("org/r", "v2", "ffff\n");  // a line break makes the ref name a folder that is not there
  // The file exists under the name without the line break. The lookup uses the ref as it is stored
  // and so must miss it.
  hub.file("org/r", "ffff", "only-v2.gguf", "data");

  EXPECT_EQ(resolve_hf_cache_file("org/r", "main", "m.gguf"), hub.repo_dir("org/r") / "snapshots" / kCommit / "m.gguf");
  // Sub-folders are allowed in a lookup, while the cache scan does not list files in them.
  EXPECT_TRUE(resolve_hf_cache_file("org/r", "main", "bundle/b.gguf"));
  EXPECT_TRUE(resolve_hf_cache_file("org/r", "no-such-ref", "m.gguf"));  // falls back to main
  EXPECT_FALSE(resolve_hf_cache_file("org/r", "v2", "only-v2.gguf"));
  EXPECT_FALSE(resolve_hf_cache_file("org/r", "main", "absent.gguf"));
  EXPECT_FALSE(resolve_hf_cache_file("org/none", "main", "m.gguf"));
}

TEST(HfCache, NamesThatWouldLeaveTheCacheAreRefused) {
  IsolatedHome home;
  HubLayout hub(home.hub());
  hub.ref("org/r", "main", kCommit);
  hub.file("org/r", kCommit, "m.gguf", "data");
  // Joined to the snapshots folder, this leads to the real snapshot of the other repository, where
  // m.gguf exists. The refusal below therefore comes from the form of the ref and not from a
  // missing file.
  hub.ref("org/evil", "main", "../../models--org--r/snapshots/" + kCommit);
  touch(home.dir() / "outside.gguf");
  // A name has to be made of plain parts. "./m.gguf" would reach an existing file and is refused
  // all the same, as are empty parts, a trailing slash and absolute paths.
  for (const char* f : {"../m.gguf", "/etc/passwd", "", "a//m.gguf", "./m.gguf", "bundle/"}) {
    EXPECT_FALSE(resolve_hf_cache_file("org/r", "main", f)) << f;
  }
  EXPECT_FALSE(resolve_hf_cache_file("org/evil", "main", "m.gguf"));
  EXPECT_FALSE(resolve_hf_cache_file("..", "main", "outside.gguf"));
  EXPECT_FALSE(resolve_hf_cache_file("org/r", "../../..", "outside.gguf"));
}

TEST(HfCacheDiscovery, FindsSpeechModelsAndSkipsDamage) {
  IsolatedHome home;
  HubLayout hub(home.hub());
  // A speech model outside the catalog, read at "main" although another ref exists.
  hub.ref("someone/asr", "main", kCommit);
  // Sorts before "main", so a scan that simply took the first ref would find the wrong snapshot.
  hub.ref("someone/asr", "aaa-other", "other");
  // Both suffixes are dropped from the title, but the id keeps the full file name, since the file
  // is looked up by it.
  hub.file("someone/asr", kCommit, "tiny.gguf.gguf", speech_gguf("whisper"));
  hub.file("someone/asr", kCommit, "named.gguf", speech_gguf("canary", " Canary Local "));
  // An architecture that is not for speech is left out here, although a file in the models folder
  // is offered whatever it holds.
  hub.file("someone/asr", kCommit, "llm.gguf", speech_gguf("llama"));
  hub.file("someone/asr", kCommit, "sub/deep.gguf", speech_gguf("whisper"));
  hub.file("someone/asr", kCommit, "readme.md", "hi");
  hub.dangling("someone/asr", kCommit, "gone.gguf");
  hub.file("someone/asr", "other", "at-other.gguf", speech_gguf("whisper"));
  // No "main": the first ref file is followed, and its name is the revision.
  hub.ref("someone/nomain", "v1", " " + kCommit + "\n");
  hub.file("someone/nomain", kCommit, "x.gguf", speech_gguf("moss"));
  // Damage: refs naming no snapshot, no refs, an escaping ref.
  hub.ref("someone/noshot", "main", "deadbeef");
  fs::create_directories(hub.repo_dir("someone/norefs") / "snapshots" / kCommit);
  // If this were followed, the files of someone/asr would appear a second time under this
  // repository.
  hub.ref("someone/escape", "main", "../../models--someone--asr/snapshots/" + kCommit);
  fs::create_directories(hub.hub() / "not-a-model");
  // A non-default catalog quantisation at another commit: keeps the catalog's revision.
  hub.ref(kV3, "main", kCommit);
  // The file is recognised by repository and name, so the content need not parse. The title and
  // the other details come from the catalog.
  hub.file(kV3, kCommit, "parakeet-tdt-0.6b-v3-Q6_K.gguf", "not even gguf");

  ModelRegistry reg = base_registry();
  std::size_t before = reg.size();
  ModelManager::discover_hf_cache_models(reg);

  const auto& tiny = reg.at("someone/asr/tiny.gguf.gguf");
  EXPECT_EQ(tiny.name, "tiny");
  EXPECT_EQ(tiny.description, "From Hugging Face cache: someone/asr");
  EXPECT_EQ(tiny.source, ModelSource(HuggingFaceSource{"someone/asr", "main"}));
  EXPECT_TRUE(tiny.is_downloaded);
  EXPECT_FALSE(tiny.is_custom);
  EXPECT_TRUE(tiny.supports_streaming);
  EXPECT_EQ(reg.at("someone/asr/named.gguf").name, "Canary Local");
  EXPECT_EQ(reg.at("someone/nomain/x.gguf").source, ModelSource(HuggingFaceSource{"someone/nomain", "v1"}));
  std::string q6 = kV3 + "/parakeet-tdt-0.6b-v3-Q6_K.gguf";
  ASSERT_TRUE(reg.count(q6));
  EXPECT_EQ(reg.at(q6).name, "Parakeet TDT 0.6B v3 (Q6_K)");
  EXPECT_EQ(std::get<HuggingFaceSource>(reg.at(q6).source).revision, "main");
  EXPECT_EQ(reg.size(), before + 4);  // tiny, named, x, q6
  EXPECT_FALSE(reg.count("someone/asr/llm.gguf"));
  EXPECT_FALSE(reg.count("someone/asr/gone.gguf"));
  EXPECT_FALSE(reg.count("someone/asr/at-other.gguf"));

  // A second scan adds nothing.
  ModelManager::discover_hf_cache_models(reg);
  EXPECT_EQ(reg.size(), before + 4);
}

// A ref that is not a small regular file is skipped without being read: a sparse gigabyte, a
// FIFO (which would wait for a writer) or a folder. A ref padded up to the limit is followed.
TEST(HfCacheDiscovery, RefsThatAreNotSmallFilesAreSkipped) {
  IsolatedHome home;
  HubLayout hub(home.hub());
  // Each case replaces or resizes a good ref and says whether the scan should still follow it. The
  // commit takes 40 bytes: adding the limit minus 39 line breaks gives one byte too many, while
  // the limit minus 40 lands exactly on it.
  struct Case {
    std::string repo;
    std::function<void(const fs::path&)> make;
    bool followed;
  } cases[] = {
      {"someone/sparse", [](const fs::path& ref) { fs::resize_file(ref, std::uintmax_t{1} << 30); }, false},
      {"someone/one-over", [](const fs::path& ref) { write_file(ref, kCommit + std::string(kMaxRefFileBytes - 39, '\n')); },
       false},
      {"someone/fifo", [](const fs::path& ref) { fs::remove(ref); ASSERT_EQ(::mkfifo(ref.c_str(), 0600), 0); }, false},
      {"someone/folder", [](const fs::path& ref) { fs::remove(ref); fs::create_directory(ref); }, false},
      {"someone/padded", [](const fs::path& ref) { write_file(ref, kCommit + std::string(kMaxRefFileBytes - 40, '\n')); },
       true},
  };
  for (const auto& c : cases) {
    // Every repository starts out valid, with a model that the scan would accept. Once make has
    // changed the ref, a missing entry can have no other cause.
    hub.ref(c.repo, "main", kCommit);
    hub.file(c.repo, kCommit, "m.gguf", speech_gguf("whisper"));
    c.make(hub.repo_dir(c.repo) / "refs" / "main");
  }
  ModelRegistry reg = base_registry();
  ModelManager::discover_hf_cache_models(reg);
  for (const auto& c : cases) {
    // Reaching this point is part of the check, since opening the FIFO for reading would have
    // blocked the scan.
    EXPECT_EQ(reg.count(c.repo + "/m.gguf"), c.followed ? 1u : 0u) << c.repo;
    // A load reads the ref as stored, line breaks included, so only the refusals are alike.
    if (!c.followed) {
      EXPECT_FALSE(resolve_hf_cache_file(c.repo, "main", "m.gguf")) << c.repo;
    }
  }
}

// The rule holds just for a file that the catalog lists under that same repository and that is not
// its default. Unknown files and unknown repositories give false, even when the file name is
// familiar.
TEST(CatalogQuants, NonDefaultRule) {
  EXPECT_TRUE(is_non_default_catalog_quant(kV3, "parakeet-tdt-0.6b-v3-Q4_K_M.gguf"));
  EXPECT_FALSE(is_non_default_catalog_quant(kV3, "parakeet-tdt-0.6b-v3-Q8_0.gguf"));
  EXPECT_FALSE(is_non_default_catalog_quant(kV3, "unknown.gguf"));
  EXPECT_FALSE(is_non_default_catalog_quant("org/none", "parakeet-tdt-0.6b-v3-Q4_K_M.gguf"));
}
