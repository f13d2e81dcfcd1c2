// Writes signed WAV seeds (AI-declared and not) for the reader fuzzer into the given folder.

#include <filesystem>
#include <iostream>

#include "c2pa_test/test_signer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: c2pa_fuzz_seeds <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    c2pa_test::TestCa ca;
    const auto wav = c2pa_test::make_wav(64);
    c2pa_test::write_file((dir / "seed-signed-ai.wav").string(), c2pa_test::sign_wav(wav, ca, {true, "seed", false, false}));
    c2pa_test::write_file((dir / "seed-signed.wav").string(), c2pa_test::sign_wav(wav, ca, {false, std::nullopt, false, false}));
    return 0;
}
