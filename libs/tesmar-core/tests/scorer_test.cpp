/*
 * Checks the scorer against small generated ONNX models: which file in a folder it loads, what it
 * scores for a given window, and which errors it gives for bad outputs, a wrong window length or a
 * file that is not a model. The tests also check that every load shares one runtime environment,
 * and that the session's intra-op thread count follows the physical cores allowed by the affinity
 * mask. Most tests copy a fixture model into a fresh temporary folder as voice_analysis.onnx and
 * score a window built by window_starting_with.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cpu_cores.hpp"
#include "tesmar/constants.hpp"
#include "tesmar/scorer.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_affinity.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every sample but the first is 0.5. The first_sample model then scores exactly `first`, and the
// mean model scores 0.5 when `first` is 0.5.
std::vector<float> window_starting_with(float first) {
    std::vector<float> w(WINDOW_SAMPLES, 0.5f);
    w[0] = first;
    return w;
}

// One row of the table: when `score` is empty, `error` is the prefix the joined error text must
// start with.
struct ScoreCase {
    const char* model;
    float first_sample;
    std::optional<float> score;  // else the error text starts with `error`
    const char* error;
};

TEST(Scorer, ScoresOrRefusesEachTestModel) {
    const ScoreCase cases[] = {
        {"first_sample", 0.375f, 0.375f, nullptr},
        {"first_sample", -2.0f, -2.0f, nullptr},
        {"mean", 0.5f, 0.5f, nullptr},
        {"constant", 0.0f, 1.75f, nullptr},
        {"stand_in", 0.0f, 2.0f, nullptr},
        {"two_rows", 0.0f, 3.0f, nullptr},
        {"shape_1x3", 0.0f, std::nullopt, "unexpected logits shape [1, 3]"},
        {"shape_2", 0.0f, std::nullopt, "unexpected logits shape [2]"},
        {"shape_0x2", 0.0f, std::nullopt, "unexpected logits shape [0, 2]"},
        {"int64_output", 0.0f, std::nullopt, "ort: the model's first output has element type 7"},
        {"input_x", 0.0f, std::nullopt, "ort: "},
    };
    // Every model in the table loads. Bad output shapes, element types and input names are refused
    // only when a window is scored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        test_support::TempDir dir;
        auto scorer = load_scorer(test_support::model_folder(dir.path(), c.model));
        ASSERT_TRUE(scorer.ok()) << scorer.error().joined();
        const auto window = window_starting_with(c.first_sample);
        const auto score = score_window(*scorer, window);
        if (c.score) {
            ASSERT_TRUE(score.ok()) << score.error().joined();
            // Exact float equality is intended. The constant model's logits 0.5 and 2.25 give
            // 1.75, and stand_in's 0 and 2 give 2.0, so the score is the second logit minus the
            // first.
            EXPECT_EQ(*score, *c.score);
        } else {
            ASSERT_FALSE(score.ok());
            EXPECT_THAT(score.error().joined(), StartsWith(c.error));
            // Scoring errors carry one frame, with no outer context added around them.
            EXPECT_EQ(score.error().frames().size(), 1u);
        }
    }
}

// A NaN or infinite first sample comes back as the score unchanged, not as an error.
TEST(Scorer, NotFiniteLogitsPassThrough) {
    test_support::TempDir dir;
    auto scorer = load_scorer(test_support::model_folder(dir.path(), "first_sample"));
    ASSERT_TRUE(scorer.ok()) << scorer.error().joined();
    const auto nan = score_window(*scorer, window_starting_with(std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(*nan));
    const auto inf = score_window(*scorer, window_starting_with(-std::numeric_limits<float>::infinity()));
    ASSERT_TRUE(inf.ok());
    EXPECT_EQ(*inf, -std::numeric_limits<float>::infinity());
}

TEST(Scorer, RefusesAWindowOfTheWrongLength) {
    test_support::TempDir dir;
    auto scorer = load_scorer(test_support::model_folder(dir.path(), "first_sample"));
    ASSERT_TRUE(scorer.ok()) << scorer.error().joined();
    // WINDOW_SAMPLES is 64600, so this window is one sample short and the message names both
    // counts.
    const std::vector<float> short_window(WINDOW_SAMPLES - 1, 0.0f);
    const auto score = score_window(*scorer, short_window);
    ASSERT_FALSE(score.ok());
    EXPECT_EQ(score.error().joined(), "scorer expects exactly 64600 samples, got 64599");
}

TEST(Scorer, DescribesTheModelsInputsAndOutputs) {
    test_support::TempDir dir;
    auto scorer = load_scorer(test_support::model_folder(dir.path(), "first_sample"));
    ASSERT_TRUE(scorer.ok()) << scorer.error().joined();
    ASSERT_EQ(scorer->inputs().size(), 1u);
    EXPECT_EQ(scorer->inputs()[0].name, "waveform");
    EXPECT_EQ(scorer->inputs()[0].element_type, 1);
    ASSERT_EQ(scorer->outputs().size(), 1u);
    EXPECT_EQ(scorer->outputs()[0].name, "logits");
    EXPECT_EQ(scorer->outputs()[0].onnx_type, 1);
}

// The loader finds voice_analysis.onnx but the runtime rejects it. The outer frame names the
// file's path, and the runtime's own frame, starting with "ort: ", follows it after ": ".
TEST(Scorer, FileThatIsNotAModelFailsToLoadWithItsPath) {
    test_support::TempDir dir;
    test_support::model_folder(dir.path(), "not_a_model");
    const auto scorer = load_scorer(dir.path());
    ASSERT_FALSE(scorer.ok());
    const auto model = (dir.path() / "voice_analysis.onnx").string();
    EXPECT_EQ(scorer.error().outermost(), "loading " + model);
    EXPECT_THAT(scorer.error().joined(), StartsWith("loading " + model + ": ort: "));
}

TEST(Scorer, EmptyFolderHasNoModelFile) {
    test_support::TempDir dir;
    const auto scorer = load_scorer(dir.path());
    ASSERT_FALSE(scorer.ok());
    EXPECT_EQ(scorer.error().joined(), "no model file in " + dir.path().string());
}

TEST(Scorer, ModelFileNamesAreTriedInOrder) {
    test_support::TempDir dir;
    // voice_analysis.onnx wins over ssl_aasist_df.onnx.
    fs::copy_file(test_support::test_model("constant"), dir / "voice_analysis.onnx");
    // The two files hold different models, so the scores show which one was loaded as well as
    // model_path.
    fs::copy_file(test_support::test_model("first_sample"), dir / "ssl_aasist_df.onnx");
    auto first = load_scorer(dir.path());
    ASSERT_TRUE(first.ok()) << first.error().joined();
    EXPECT_EQ(first->model_path(), dir / "voice_analysis.onnx");

    // A folder of that name is skipped, and so is a missing fp16 file.
    fs::remove(dir / "voice_analysis.onnx");
    // A directory under the preferred name still exists but is not a loadable file, so the loader
    // moves on to the next name.
    fs::create_directory(dir / "voice_analysis.onnx");
    auto second = load_scorer(dir.path());
    ASSERT_TRUE(second.ok()) << second.error().joined();
    EXPECT_EQ(second->model_path(), dir / "ssl_aasist_df.onnx");
    EXPECT_EQ(*score_window(*second, window_starting_with(0.25f)), 0.25f);
}

// The counter stays at 1 over both loads, and over the earlier tests run in the same process. The
// runtime environment is therefore created once per process.
TEST(Scorer, LaterLoadsShareTheEnvironment) {
    test_support::TempDir dir;
    test_support::model_folder(dir.path(), "constant");
    ASSERT_TRUE(load_scorer(dir.path()).ok());
    EXPECT_EQ(ort_environments_created(), 1u);
    auto again = load_scorer(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(ort_environments_created(), 1u);
    EXPECT_EQ(*score_window(*again, window_starting_with(0.0f)), 1.75f);
}

// The ids of this process's threads.
std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    // On Linux each entry of /proc/self/task is one thread of this process, so comparing two
    // snapshots shows which threads a call started.
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
    return ids;
}

TEST(Scorer, IntraOpThreadsLeaveTheDecoderACoreFromFourCoresOn) {
    const struct {
        std::size_t cores;
        int threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {8, 7}, {64, 63}, {std::size_t{1} << 40, INT_MAX}};
    // Below four cores every core is used, with at least 1 thread. From four on, one core is left
    // free, so 8 gives 7. A core count too large for an int is clamped to INT_MAX.
    for (const auto& c : cases) EXPECT_EQ(intra_op_threads(c.cores), c.threads) << c.cores << " cores";
}

TEST(Scorer, SessionThreadsFollowThePhysicalCoresOfTheAffinityMask) {
    test_support::TempDir dir;
    const auto folder = test_support::model_folder(dir.path(), "mean");
    // The environment comes first, so that only the session's own threads are counted below.
    ASSERT_TRUE(load_scorer(folder).ok());

    const auto all = platform::allowed_cpus();
    ASSERT_FALSE(all.empty());
    // The masks are: all allowed CPUs, the last one alone, and the first and last together when
    // there are more than two.
    std::vector<std::vector<unsigned>> masks = {all, {all.back()}};
    if (all.size() > 2) masks.push_back({all.front(), all.back()});
    for (const auto& mask : masks) {
        SCOPED_TRACE(testing::PrintToString(mask));
        // Threads created while this guard lives inherit the restricted mask, so the session pool
        // is sized and placed within it.
        const test_support::ScopedAffinity restricted(mask);
        const auto siblings = platform::read_core_siblings("/sys/devices/system/cpu", mask);
        const int threads = intra_op_threads(platform::physical_cores(mask, siblings));
        // scorer_threads must agree with the count worked out here from the physical cores of the
        // current mask.
        EXPECT_EQ(scorer_threads(), threads);

        const auto before = thread_ids();
        auto scorer = load_scorer(folder);
        ASSERT_TRUE(scorer.ok()) << scorer.error().joined();
        const auto after = thread_ids();
        std::vector<std::string> started;
        // Both sets are sorted, as set_difference requires. The result holds only the threads the
        // load started.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
        // The runtime's intra-op pool: the thread that runs the session is its first member.
        EXPECT_EQ(started.size(), static_cast<std::size_t>(threads - 1));
        EXPECT_EQ(*score_window(*scorer, window_starting_with(0.5f)), 0.5f);
    }
}

}  // namespace
}  // namespace tesmar
