// The model pack on disk: sparse files of the exact sizes, counted by model_status and judged by
// the folder choice.
#include <gtest/gtest.h>

#include "desktop/models.hpp"
#include "desktop_test/fake_app.hpp"
#include "file_snapshot.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::MODEL_PACK;
using desktop::MODEL_PACK_TOTAL_BYTES;
using desktop::ModelStatus;
using desktop::ModelStatusInputs;

// Every pack file, sparse, with its exact size.
void make_pack(const fs::path& dir) {
    // Builds the whole folder chain first, because put_file writes only the file and the pack
    // folder is several levels below a temporary folder that starts empty.
    fs::create_directories(dir);
    for (const auto& file : MODEL_PACK) {
        // An empty file comes first so that resize_file has something to grow; growing it writes
        // no data, so the pack has the exact sizes without its real bytes.
        desktop_test::put_file(dir / file.name, "");
        fs::resize_file(dir / file.name, file.size);
    }
}

// Linear scan of MODEL_PACK by name; a name that is not in the pack throws instead of giving 0, so
// a misspelt case fails at once rather than expecting a wrong count.
std::uint64_t size_of(std::string_view name) {
    for (const auto& file : MODEL_PACK) {
        if (file.name == name) return file.size;
    }
    throw std::logic_error("not a pack file");
}

// Every path sits under one temporary folder. pack() is the folder the cases build and that
// model_status_of and complete_pack_dir judge. The last field of inputs() is the one the fallback
// cases call variable_set, so it stays false here.
class ModelPack : public ::testing::Test {
protected:
    fs::path local() const { return dir_ / "local" / "com.quellwise.tesmar"; }
    fs::path pack() const { return local() / "models" / "tesmar"; }
    ModelStatusInputs inputs() const { return {local(), dir_ / "dev", dir_ / "install" / "bin" / "app", false}; }

    test_support::TempDir dir_;
};

// One case: `change` spoils a freshly built complete pack, then `installed` and `received` are
// what the status must report for it.
struct CountCase {
    const char* name;
    std::function<void(const fs::path&)> change;  // applied to a complete pack
    bool installed;
    std::uint64_t received;
};

// The cases pin down the counting rule. A file of exact size counts whole and a leftover part
// beside it is ignored. A file of any other size counts nothing. A part counts all its bytes, even
// beyond the file's size. Example: a part of 1000 bytes in place of voice_analysis.onnx gives
// total - onnx + 1000.
TEST_F(ModelPack, StatusCountsCompleteFilesAndPartialOnes) {
    const std::uint64_t total = MODEL_PACK_TOTAL_BYTES;
    const std::uint64_t onnx = size_of("voice_analysis.onnx");
    const std::uint64_t avcodec = size_of("avcodec-61.dll");
    const std::vector<CountCase> cases{
        {"complete", [](const fs::path&) {}, true, total},
        {"a leftover part of a complete file", [](const fs::path& d) { desktop_test::put_file(d / "NOTICE.txt.part", "12345"); },
         true, total},
        {"extra files", [](const fs::path& d) { desktop_test::put_file(d / "readme", "x"); }, true, total},
        {"one byte short", [&](const fs::path& d) { fs::resize_file(d / "avcodec-61.dll", avcodec - 1); }, false,
         total - avcodec},
        {"one byte long", [&](const fs::path& d) { fs::resize_file(d / "avcodec-61.dll", avcodec + 1); }, false,
         total - avcodec},
        {"a folder in place of a file",
         [](const fs::path& d) {
             // A folder with the file's name counts as no bytes, so the total drops by
             // NOTICE.txt's size.
             fs::remove(d / "NOTICE.txt");
             fs::create_directory(d / "NOTICE.txt");
         },
         false, total - size_of("NOTICE.txt")},
        {"only a part",
         [](const fs::path& d) {
             fs::rename(d / "voice_analysis.onnx", d / "voice_analysis.onnx.part");
             fs::resize_file(d / "voice_analysis.onnx.part", 1000);
         },
         false, total - onnx + 1000},
        {"a part longer than the file",
         [&](const fs::path& d) {
             // The part is 7 bytes longer than the file and is counted whole: total - onnx + (onnx
             // + 7) = total + 7, so received is not capped at total.
             fs::rename(d / "voice_analysis.onnx", d / "voice_analysis.onnx.part");
             fs::resize_file(d / "voice_analysis.onnx.part", onnx + 7);
         },
         false, total + 7},
        {"a wrong size beside its part",
         [](const fs::path& d) {
             // The wrong-sized ffmpeg.exe counts 0 and its 2-byte part counts 2, giving total -
             // size_of("ffmpeg.exe") + 2.
             fs::resize_file(d / "ffmpeg.exe", 3);
             desktop_test::put_file(d / "ffmpeg.exe.part", "ab");
         },
         false, total - size_of("ffmpeg.exe") + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing, so no change left by an earlier case can leak into the
        // next.
        fs::remove_all(pack());
        make_pack(pack());
        c.change(pack());
        auto status = desktop::model_status_of(inputs());
        ASSERT_TRUE(status);
        // devFallback stays false because no case puts a model in the development folder.
        EXPECT_EQ(*status, (ModelStatus{c.installed, total, c.received, false}));
        // complete_pack_dir must agree with `installed` in every case.
        EXPECT_EQ(desktop::complete_pack_dir(pack()).has_value(), c.installed);
    }
}

// Without any local data folder the status is all zero received, and neither the status nor
// installed_models_dir creates the folder on the way.
TEST_F(ModelPack, AMissingFolderIsNotCreated) {
    auto status = desktop::model_status_of(inputs());
    ASSERT_TRUE(status);
    EXPECT_EQ(desktop::serialize_model_status(*status),
              R"({"installed":false,"total":765287840,"received":0,"devFallback":false})");
    EXPECT_FALSE(fs::exists(local()));
    EXPECT_EQ(desktop::installed_models_dir(*desktop_test::FakeApp::create({std::nullopt, local()})), std::nullopt);
    EXPECT_FALSE(fs::exists(local()));
}

TEST_F(ModelPack, AnUnresolvableFolderIsAnError) {
    // An unresolvable local data folder gives the "unknown path" error, not an empty status.
    auto status = desktop::model_status_of({std::nullopt, dir_ / "dev", std::nullopt, false});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().joined(), "unknown path");
}

struct FallbackCase {
    const char* name;
    std::vector<std::string> model_files;  // relative to the temporary folder
    bool variable_set;
    bool pack_complete;
    bool dev_fallback;
};

// A development model counts only when the pack is not installed and the variable is unset. It
// must have one of the listed model names and sit in one of the listed places relative to the
// program path under install/bin. Each case names one place or one exception.
TEST_F(ModelPack, DevFallbackLooksForAModelNearTheProgram) {
    const std::vector<FallbackCase> cases{
        {"nothing anywhere", {}, false, false, false},
        {"the build-time folder", {"dev/voice_analysis.onnx"}, false, false, true},
        {"models beside the program", {"install/bin/models/ssl_aasist_df.onnx"}, false, false, true},
        {"spike/models above the program", {"install/spike/models/ssl_aasist_df_fp16w.onnx"}, false, false, true},
        {"tesmar-desktop/spike/models at the top", {"tesmar-desktop/spike/models/voice_analysis.onnx"}, false, false, true},
        {"another name", {"dev/model.onnx"}, false, false, false},
        {"forced by the environment", {"dev/voice_analysis.onnx"}, true, false, false},
        {"the pack is installed", {"dev/voice_analysis.onnx"}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case, so no model file from an earlier case is found.
        test_support::TempDir root;
        for (const auto& file : c.model_files) {
            fs::create_directories((root / file).parent_path());
            // The content is arbitrary: only the name and the place of a regular file matter.
            desktop_test::put_file(root / file, "onnx");
        }
        const fs::path local_dir = root / "local";
        // A complete pack in the local folder takes precedence, so the fallback must then be false
        // even with a development model present.
        if (c.pack_complete) make_pack(local_dir / "models" / "tesmar");
        auto status = desktop::model_status_of({local_dir, root / "dev", root / "install" / "bin" / "app", c.variable_set});
        ASSERT_TRUE(status);
        EXPECT_EQ(status->dev_fallback, c.dev_fallback);
        EXPECT_EQ(status->installed, c.pack_complete);
    }
}

TEST_F(ModelPack, AFolderNamedLikeAModelIsNoModel) {
    // A folder, not a file, carries the model's name here, and it must not switch the fallback on.
    fs::create_directories(dir_ / "dev" / "voice_analysis.onnx");
    auto status = desktop::model_status_of(inputs());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->dev_fallback);
}

// The order is checked step by step. A set variable wins, even when empty or naming a folder that
// does not exist. With the variable unset and no pack, the development folder, which ends in
// spike/models, is chosen. Once the pack is complete it is chosen instead.
TEST_F(ModelPack, TheJobThreadFolderIsTheVariableThenTheInstalledPackThenTheDevelopmentFolder) {
    const auto app = desktop_test::FakeApp::create({std::nullopt, local()});
    {
        // An empty value still counts as set and yields an empty path, not the next choice.
        test_support::ScopedEnv variable("TESMAR_MODEL_DIR", "");
        EXPECT_EQ(desktop::choose_model_dir(*app), fs::path(""));
    }
    // Unsets the variable for the rest of the test.
    test_support::ScopedEnv unset("TESMAR_MODEL_DIR", std::nullopt);
    EXPECT_EQ(desktop::choose_model_dir(*app), desktop::dev_models_dir());
    EXPECT_EQ(desktop::dev_models_dir().filename(), "models");
    EXPECT_EQ(desktop::dev_models_dir().parent_path().filename(), "spike");
    make_pack(pack());
    EXPECT_EQ(desktop::choose_model_dir(*app), pack());
    {
        test_support::ScopedEnv variable("TESMAR_MODEL_DIR", "/nowhere");
        EXPECT_EQ(desktop::choose_model_dir(*app), fs::path("/nowhere"));
    }
}

}  // namespace
