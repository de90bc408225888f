// Writes small valid model files into a folder, cut from a full model set: the fuzzer mutates
// from these far faster than from a whole shipped model.
//   harkwell_model_seeds MODEL_FILE OUT_DIR
#include "ModelFile.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: harkwell_model_seeds MODEL_FILE OUT_DIR\n");
        return 2;
    }
    auto set = harkwell::read_model_set(argv[1]);
    if (!set) {
        std::fprintf(stderr, "harkwell_model_seeds: %s: %s\n", argv[1], set.status().what.c_str());
        return 1;
    }
    // One seed of the silence model and the first word, one of a word with a single component
    // per state.
    harkwell::ModelSet pair { set->identifier, {} };
    for (auto const& hmm : set->models) {
        if (hmm.name == harkwell::SILENCE_MODEL || pair.models.size() < 2)
            pair.models.push_back(hmm);
        if (pair.models.size() == 2)
            break;
    }
    harkwell::ModelSet single { set->identifier, { pair.models.back() } };
    for (auto& mixture : single.models[0].mixtures)
        mixture.components.resize(1);
    int written = 0;
    for (auto const* seed : { &pair, &single }) {
        auto bytes = harkwell::model_file_bytes(*seed);
        if (!bytes)
            continue;
        std::ofstream out(std::string(argv[2]) + "/seed" + std::to_string(++written) + ".hmb", std::ios::binary);
        out.write(reinterpret_cast<char const*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    return written == 2 ? 0 : 1;
}
