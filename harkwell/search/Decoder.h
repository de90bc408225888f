#pragma once

// Time-synchronous Viterbi search with beam pruning over a fixed network: leading silence, exactly
// one word, trailing silence. After each frame it records which level holds the best state, for
// end-pointing. A session runs reset(), step() per frame, best_word() for the decision and
// release_traces() at the end.

#include "ModelSet.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace harkwell {

inline constexpr int DEFAULT_OOV_PENALTY = -40; // keeps the model file's own penalty
inline constexpr int BEST_LEVEL_FRAMES = 256;

// The levels of the network, in the order a path passes them.
enum class Level : uint8_t { LeadingSilence = 0, Word = 1, TrailingSilence = 2 };
inline constexpr int LEVEL_COUNT = 3;

// How far best_word() goes to name a word.
enum class Decision {
    None = 0,
    // The word of the best complete path, only when that is the best hypothesis.
    CompletePath = 1,
    // Also while the best path is in the trailing silence, unless the previous frame was leading
    // silence.
    OrTrailingSilence = 2,
};

class Decoder {
public:
    // Takes the model set. `oov_penalty` other than -40 replaces the penalty of every model whose
    // name begins "oov" by oov_penalty whole units; `beam` is in whole units too.
    Decoder(ModelSet models, int oov_penalty, int beam, std::string const& lead_name, std::string const& trail_name);

    // Prepares a session for a NULL-terminated word list (NULL for none). Words that name no
    // model are skipped; words past the room of the word level are skipped.
    void reset(char const* const* words);
    void step(int32_t const* features, int frame);
    // The decided word at `frame`, or nullptr for none; the name belongs to the model set.
    char const* best_word(int frame, Decision decision) const;
    // Frames, ending at `frame`, whose best state lay in `level` (at most 256).
    int run_length(int frame, Level level) const;
    void release_traces();

    ModelSet const& models() const { return m_models; }
    // The best score entering `level`, and the best score of a path through all three levels.
    int32_t level_score(Level level) const { return m_level_score[index(level)]; }
    int32_t complete_score() const { return m_level_score[LEVEL_COUNT]; }
    Level best_level(int frame) const { return m_best_level[frame % BEST_LEVEL_FRAMES]; }
    int word_instances() const { return static_cast<int>(m_levels[index(Level::Word)].size()); }

private:
    static constexpr int NO_NODE = -1;
    static constexpr size_t index(Level level) { return static_cast<size_t>(level); }
    static constexpr int MAX_RECORDS = 4;

    struct WordRecord {
        Hmm const* model = nullptr;
        int frame = 0;
    };
    // The words a path has left, newest first.
    struct TraceNode {
        std::array<WordRecord, MAX_RECORDS> records {};
        int record_count = 0;
        int references = 0;
    };
    struct Instance {
        Hmm const* hmm = nullptr;
        std::vector<int32_t> state_score;
        std::vector<int> state_trace;
        int32_t exit_score = SCORE_IMPOSSIBLE;
        int exit_trace = NO_NODE; // not owned
        int32_t best_state = SCORE_MAX_START;
    };

    Instance make_instance(Hmm const* hmm) const;
    void update(Instance& instance, int32_t entry_score, int entry_trace, int32_t const* features);
    void prune(int32_t best);
    int new_node(int from, Hmm const* model, int frame);
    void assign(int& slot, int node);
    void release(int& slot);
    char const* second_word(int node) const;

    ModelSet m_models;
    int32_t m_beam;
    Hmm const* m_lead = nullptr;
    Hmm const* m_trail = nullptr;
    size_t m_word_room = 0;
    std::array<std::vector<Instance>, LEVEL_COUNT> m_levels;
    // Indexed by the level a path enters; the last entry is the end of the network.
    std::array<int32_t, LEVEL_COUNT + 1> m_level_score {};
    std::array<int, LEVEL_COUNT + 1> m_level_trace {NO_NODE, NO_NODE, NO_NODE, NO_NODE};
    std::array<Level, BEST_LEVEL_FRAMES> m_best_level {};
    std::vector<TraceNode> m_nodes;
    std::vector<int> m_free_nodes;
};

} // namespace harkwell
