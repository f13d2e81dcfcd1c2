// Loads the model of a folder and scores one silent window, printing the score. Deliberately runs
// without the programs' usual process set-up, so that a test can see that the scorer itself keeps
// ONNX Runtime's telemetry off.
#include <cstdio>
#include <vector>

#include "tesmar/constants.hpp"
#include "tesmar/scorer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tesmar_score_once MODEL_DIR\n", stderr);
        return 2;
    }
    auto scorer = tesmar::load_scorer(argv[1]);
    if (!scorer) {
        std::fprintf(stderr, "%s\n", scorer.error().joined().c_str());
        return 1;
    }
    const std::vector<float> window(tesmar::WINDOW_SAMPLES, 0.0f);
    const auto score = tesmar::score_window(*scorer, window);
    if (!score) {
        std::fprintf(stderr, "%s\n", score.error().joined().c_str());
        return 1;
    }
    std::printf("%g\n", static_cast<double>(*score));
    return 0;
}
