#pragma once
// The voice model: one ONNX Runtime session that turns a window of WINDOW_SAMPLES samples into a
// score (genuine logit minus synthetic logit).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

struct OrtSession;

namespace tesmar {

// A model input or output: its name and its ONNX type (and element type for tensors).
struct ModelValueInfo {
    std::string name;
    int onnx_type = 0;     // ONNXType: 1 = tensor
    int element_type = 0;  // ONNXTensorElementDataType: 1 = float; 0 when not a tensor
};

class Scorer {
public:
    Scorer(Scorer&&) noexcept = default;
    Scorer& operator=(Scorer&&) noexcept = default;
    Scorer(const Scorer&) = delete;
    Scorer& operator=(const Scorer&) = delete;
    ~Scorer() = default;

    const std::filesystem::path& model_path() const { return model_path_; }
    const std::vector<ModelValueInfo>& inputs() const { return inputs_; }
    const std::vector<ModelValueInfo>& outputs() const { return outputs_; }

private:
    friend common::Result<Scorer> load_scorer(const std::filesystem::path& model_dir);
    friend common::Result<float> score_window(const Scorer& scorer, std::span<const float> samples);

    struct SessionRelease {
        void operator()(OrtSession* session) const noexcept;
    };
    Scorer() = default;

    std::filesystem::path model_path_;
    std::unique_ptr<OrtSession, SessionRelease> session_;
    std::vector<ModelValueInfo> inputs_;
    std::vector<ModelValueInfo> outputs_;
};

// Opens the first of voice_analysis.onnx, ssl_aasist_df_fp16w.onnx, ssl_aasist_df.onnx in the folder.
common::Result<Scorer> load_scorer(const std::filesystem::path& model_dir);

// Scores one window of exactly WINDOW_SAMPLES samples. One thread at a time per Scorer.
common::Result<float> score_window(const Scorer& scorer, std::span<const float> samples);

// The intra-op thread count for a machine of `physical_cores` cores: one thread per core, less the
// core that the decoder needs beside the scorer for the whole analysis once there are four or more.
// With every core in the pool the decoder preempts a pool thread, and each run then waits for the
// preempted one; with two or three cores the pool loses too much by giving one up.
int intra_op_threads(std::size_t physical_cores);

// The intra-op thread count of every session: intra_op_threads over the physical cores the calling
// thread may run on. The runtime's own default is one thread per physical core, but its detection
// finds a single core on some Linux machines, so the count is given explicitly.
int scorer_threads();

// How many times this process has created the ONNX Runtime environment (0 or 1): every load after
// the first shares it.
std::uint64_t ort_environments_created();

}  // namespace tesmar
